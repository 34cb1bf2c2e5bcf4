/*
 * String helpers on wide and narrow strings: splitting on a delimiter, replacing substrings,
 * comparing with ASCII-only case folding, and bounded copies that report failure rather than write
 * past the buffer.
 */
#include <cerrno>
#include <cstring>

#include "platform/Functions.h"

std::vector<std::wstring> Split(const std::wstring& text, const std::wstring& delimiter, bool keepEmpty)
{
    std::vector<std::wstring> parts;
    // An empty delimiter would match at every position, so the whole text becomes one part.
    if (delimiter.empty()) {
        parts.push_back(text);
        return parts;
    }
    size_t position = 0;
    while (true) {
        size_t hit = text.find(delimiter, position);
        // Splitting "a,,b" on "," gives a, empty, b with keepEmpty and only a, b without it. A
        // trailing delimiter adds a last empty part.
        std::wstring part = text.substr(position, hit == std::wstring::npos ? std::wstring::npos : hit - position);
        if (!part.empty() || keepEmpty)
            parts.push_back(part);
        if (hit == std::wstring::npos)
            break;
        position = hit + delimiter.size();
    }
    return parts;
}

namespace {

template <typename S>
void ReplaceAllIn(S& text, const S& from, const S& to)
{
    // An empty pattern would match without end, so nothing is replaced.
    if (from.empty())
        return;
    size_t position = 0;
    while ((position = text.find(from, position)) != S::npos) {
        text.replace(position, from.size(), to);
        // The search resumes after the inserted text, so a replacement that contains the pattern
        // is not replaced again. For example, replacing a with aa in "a" gives "aa" and stops.
        position += to.size();
    }
}

} // namespace

void ReplaceAll(std::wstring& text, const std::wstring& from, const std::wstring& to) { ReplaceAllIn(text, from, to); }

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) { ReplaceAllIn(text, from, to); }

bool Replace(std::wstring& text, const std::wstring& from, const std::wstring& to)
{
    size_t position = text.find(from);
    if (position == std::wstring::npos)
        return false;
    text.replace(position, from.size(), to);
    return true;
}

bool stringsEqualCaseInsensitive(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]);
        unsigned char y = static_cast<unsigned char>(b[i]);
        // Only ASCII letters are folded; other bytes, UTF-8 sequences included, must match
        // exactly.
        if (x >= 'A' && x <= 'Z')
            x = static_cast<unsigned char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<unsigned char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

bool BrennickItoa(char* buffer, size_t size, int value)
{
    std::string text = std::to_string(value);
    // The buffer needs room for the digits and the terminator. For example, -42 needs 4 bytes, and
    // nothing is written when it doesn't fit.
    if (size < text.size() + 1)
        return false;
    memcpy(buffer, text.c_str(), text.size() + 1);
    return true;
}

int BrennickMemcpy_s(void* destination, size_t destinationSize, const void* source, size_t count)
{
    if (!destination || !source)
        return EINVAL;
    if (destinationSize < count)
        return ERANGE;
    memcpy(destination, source, count);
    return 0;
}
