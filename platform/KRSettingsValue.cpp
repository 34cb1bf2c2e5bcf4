/*
 * Keeps each value as raw bytes and converts on the way in and out. Narrow strings are stored byte
 * for byte, wide strings as four little-endian bytes per character, and integers as the decimal
 * text made by the header's templates. WriteToStream writes those bytes as quoted settings-file
 * lines.
 */
#include "platform/KRSettingsValue.h"

#include <cstdint>

#include "platform/KRSettingsNameSpace.h"

CKRSettingsValue::CKRSettingsValue(const std::string& name, CKRSettingsNameSpace* nameSpace)
    : m_pNameSpace(nameSpace), m_strName(name)
{
}

void CKRSettingsValue::SetStdString(const std::string& value)
{
    m_vecData.assign(value.begin(), value.end());
}

void CKRSettingsValue::SetWString(const std::wstring& value)
{
    m_vecData.clear();
    // Each character takes 4 bytes whatever the width of wchar_t: with a 16-bit wchar_t the upper
    // two bytes are zero, and L"A" becomes 41 00 00 00.
    m_vecData.reserve(value.size() * 4);
    for (wchar_t c : value) {
        const uint32_t code = static_cast<uint32_t>(c);
        for (int shift = 0; shift < 32; shift += 8)
            m_vecData.push_back(static_cast<char>((code >> shift) & 0xFF));
    }
}

void CKRSettingsValue::SetBinary(const std::vector<char>& bytes)
{
    m_vecData = bytes;
}

void CKRSettingsValue::AppendBinary(const std::vector<char>& bytes)
{
    m_vecData.insert(m_vecData.end(), bytes.begin(), bytes.end());
}

std::string CKRSettingsValue::ToStdString() const
{
    return std::string(m_vecData.begin(), m_vecData.end());
}

std::wstring CKRSettingsValue::ToWString() const
{
    std::wstring result;
    // A length that is not a multiple of 4 rounds up: 6 bytes give 2 characters, the second built
    // from bytes 4 and 5 with zero high bytes.
    result.reserve((m_vecData.size() + 3) / 4);
    for (size_t i = 0; i < m_vecData.size(); i += 4) {
        uint32_t code = 0;
        for (size_t k = 0; k < 4 && i + k < m_vecData.size(); ++k)
            code |= static_cast<uint32_t>(static_cast<unsigned char>(m_vecData[i + k])) << (8 * k);
        result.push_back(static_cast<wchar_t>(code));
    }
    return result;
}

bool CKRSettingsValue::ToBool() const
{
    int number = 0;
    // An unreadable value leaves ToInt false, so it reads as false just as "0" does, while "  7"
    // reads as true.
    return ToInt(number) && number != 0;
}

void CKRSettingsValue::WriteToStream(std::ostream& out) const
{
    const std::string indent(4 * m_pNameSpace->NestingLevel() + 4, ' ');
    // The width equals the indent plus "{", the name and "} = ", so each continuation quote lines
    // up under the first one. For a name "x" under an indent of 8, both quotes follow 14
    // characters.
    const std::string continuation(indent.size() + m_strName.size() + 5, ' ');
    out << indent << '{' << m_strName << "} = \"";
    const char* run = m_vecData.data();
    const char* const end = run + m_vecData.size();
    // Bytes between specials are written as runs without copying. A quote is doubled, and a
    // newline closes the quoted line and opens a continuation line, so no stored line break
    // appears inside quotes.
    for (const char* p = run; p != end; ++p) {
        if (*p == '"') {
            out.write(run, p - run);
            out << "\"\"";
            run = p + 1;
        } else if (*p == '\n') {
            out.write(run, p - run);
            out << "\"\n" << continuation << '"';
            run = p + 1;
        }
    }
    // Writes the rest after the last special byte, or everything when there is none.
    out.write(run, end - run);
    out << "\"\n";
}
