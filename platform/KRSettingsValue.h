#pragma once
#include <limits>
#include <locale>
#include <ostream>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

class CKRSettingsNameSpace;

// One named value of the settings tree: only bytes; the typed members encode and decode them.
class CKRSettingsValue {
public:
    CKRSettingsValue(const std::string& name, CKRSettingsNameSpace* nameSpace);
    CKRSettingsValue(const CKRSettingsValue&) = delete;
    CKRSettingsValue& operator=(const CKRSettingsValue&) = delete;

    std::string Name() const { return m_strName; }
    CKRSettingsNameSpace* NameSpace() const { return m_pNameSpace; }

    // Narrow strings are kept as their bytes.
    void SetStdString(const std::string& value);
    // Each wide character as its 4 bytes, least significant first, no terminator.
    void SetWString(const std::wstring& value);
    void SetBinary(const std::vector<char>& bytes);
    void AppendBinary(const std::vector<char>& bytes);

    // Any integer or enumeration type, kept as its decimal number ("1"/"0" for bool).
    template <class T>
    void SetInt(T value)
    {
        const std::string text = DecimalText(value);
        m_vecData.assign(text.begin(), text.end());
    }

    std::string ToStdString() const;
    // One character per 4 bytes; a shorter remainder is completed with zero high bytes.
    std::wstring ToWString() const;
    const std::vector<char>& ToBinary() const { return m_vecData; }

    // Parses the bytes as a decimal T: leading white space is skipped and the number ends at
    // the first character that cannot continue it. False, out untouched, when there are no
    // digits or the number does not fit T.
    template <class T>
    bool ToInt(T& out) const
    {
        static_assert(std::is_integral<T>::value || std::is_enum<T>::value,
                      "ToInt needs an integer or enumeration type");
        using Base = typename UnderlyingOf<T>::type;
        using Wide = typename std::conditional<std::is_signed<Base>::value, long long,
                                               unsigned long long>::type;
        std::istringstream in(ToStdString());
        in.imbue(std::locale::classic());
        if (!std::is_signed<Base>::value) {
            in >> std::ws;
            if (in.peek() == '-')
                return false;
        }
        Wide number = 0;
        if (!(in >> number))
            return false;
        if (number > static_cast<Wide>(std::numeric_limits<Base>::max()))
            return false;
        if constexpr (std::is_signed<Base>::value) {
            if (number < static_cast<Wide>(std::numeric_limits<Base>::min()))
                return false;
        }
        out = static_cast<T>(static_cast<Base>(number));
        return true;
    }

    // The bytes read as a decimal int: true when it is not zero, false when zero or unreadable.
    bool ToBool() const;

    // The value's line and continuation lines of the settings file.
    void WriteToStream(std::ostream& out) const;

    template <class T>
    static std::string DecimalText(T value)
    {
        static_assert(std::is_integral<T>::value || std::is_enum<T>::value,
                      "DecimalText needs an integer or enumeration type");
        using Base = typename UnderlyingOf<T>::type;
        // Unary plus prints char-sized types and bool as numbers.
        return std::to_string(+static_cast<Base>(value));
    }

private:
    template <class T, bool = std::is_enum<T>::value>
    struct UnderlyingOf {
        using type = T;
    };
    template <class T>
    struct UnderlyingOf<T, true> {
        using type = typename std::underlying_type<T>::type;
    };

    CKRSettingsNameSpace* m_pNameSpace;
    std::string m_strName;
    std::vector<char> m_vecData;
};
