/*
 * Converts between UTF-8 strings and wide strings with the utf8 library, one wide character per
 * code point, and checks text for validity.
 */
#include <utf8.h>

#include "platform/Functions.h"
#include "platform/Log.h"

std::wstring utf8_to_utf16(const std::string& text)
{
    std::wstring result;
    if (text.empty())
        return result;
    std::string::const_iterator it = text.begin();
    // On invalid UTF-8 the partial result is discarded and an empty string returned, which a
    // caller cannot tell from an empty input. The offset logged is where the iterator stood when
    // the exception came.
    try {
        while (it != text.end())
            result.push_back(static_cast<wchar_t>(utf8::next(it, text.end())));
    } catch (const utf8::exception&) {
        // The input may be a secret: only its length and where it breaks are logged.
        CKRLog::LogData("Can't convert to wstring from sting. Length: " + std::to_string(text.size()) +
                        ", invalid byte at offset " + std::to_string(it - text.begin()));
        return std::wstring();
    }
    return result;
}

std::string utf16_to_utf8(const std::wstring& text)
{
    std::string result;
    for (wchar_t c : text)
        utf8::append(static_cast<uint32_t>(c), std::back_inserter(result));
    return result;
}

bool IsUtf8(const std::string& text) { return utf8::is_valid(text.begin(), text.end()); }

bool IsUnicodeText(const std::wstring& text)
{
    for (wchar_t c : text) {
        const uint32_t code = static_cast<uint32_t>(c);
        // Values above the Unicode range or inside the surrogate range are not code points, so
        // such text is rejected.
        if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
    }
    return true;
}
