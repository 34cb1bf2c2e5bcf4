/*
 * Masks the values of pin attributes byte for byte, so the text's length never changes. The first
 * pass reads tags and their attributes, skipping comments and CDATA, and masks the whole value of
 * any attribute whose local name is pin in any letter case. The second pass masks whatever follows
 * any stand-alone pin= anywhere, inside markup or not.
 */
#include "protocol/PinMask.h"

#include <cstring>

namespace {

// Used only to see whether pin starts a word: a preceding name byte (as in spin) rules the match
// out, while ':' is not one, so ns:pin still matches.
bool IsNameByte(char c)
{
    const unsigned char u = static_cast<unsigned char>(c);
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || c == '_' || c == '-' ||
           c == '.' || u >= 0x80;
}

bool IsXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Setting bit 0x20 folds ASCII upper case to lower case; the result is only compared with p, i or
// n.
char Lower(char c) { return static_cast<char>(c | 0x20); }

bool IsPinAt(const std::string& text, size_t i)
{
    return i + 3 <= text.size() && Lower(text[i]) == 'p' && Lower(text[i + 1]) == 'i' &&
           Lower(text[i + 2]) == 'n' && (i == 0 || !IsNameByte(text[i - 1]));
}

size_t SkipSpace(const std::string& text, size_t i)
{
    while (i < text.size() && IsXmlSpace(text[i]))
        ++i;
    return i;
}

// Masks the attribute value starting at i (a quoted or a bare value); returns the index
// behind it.
size_t MaskValueAt(std::string& text, size_t i, bool mask)
{
    const size_t n = text.size();
    if (i < n && (text[i] == '"' || text[i] == '\'')) {
        const char quote = text[i++];
        for (; i < n && text[i] != quote; ++i)
            if (mask)
                text[i] = '*';
        // An unclosed quote masks up to the end of the text, and the text's size is returned.
        return i < n ? i + 1 : n;
    }
    for (; i < n && !IsXmlSpace(text[i]) && text[i] != '>'; ++i)
        if (mask)
            text[i] = '*';
    return i;
}

size_t SkipPast(const std::string& text, size_t i, const char* end)
{
    const size_t found = text.find(end, i);
    return found == std::string::npos ? text.size() : found + std::strlen(end);
}

// Reads the text as XML markup: the values of attributes named pin (with any prefix) are
// masked; text inside other attribute values, comments and sections is not taken for markup.
void MaskByMarkup(std::string& text)
{
    const size_t n = text.size();
    size_t i = 0;
    while ((i = text.find('<', i)) != std::string::npos) {
        // Comment and CDATA contents are stepped over whole; a missing terminator ends the scan at
        // the end of the text.
        if (text.compare(i, 4, "<!--") == 0) {
            i = SkipPast(text, i + 4, "-->");
            continue;
        }
        if (text.compare(i, 9, "<![CDATA[") == 0) {
            i = SkipPast(text, i + 9, "]]>");
            continue;
        }
        ++i;
        while (i < n && text[i] != '>' && !IsXmlSpace(text[i]))
            ++i;
        for (;;) {
            i = SkipSpace(text, i);
            // A '<' inside an unfinished tag ends it, so the outer loop starts the next tag there.
            if (i >= n || text[i] == '>' || text[i] == '<')
                break;
            const size_t nameStart = i;
            while (i < n && !IsXmlSpace(text[i]) && text[i] != '=' && text[i] != '>' && text[i] != '<')
                ++i;
            const std::string name = text.substr(nameStart, i - nameStart);
            i = SkipSpace(text, i);
            // An attribute with no '=' takes no value, and the loop goes on with the next name.
            if (i >= n || text[i] != '=')
                continue;
            i = SkipSpace(text, i + 1);
            // Only the part after the last colon is compared, so x:PIN="1" is masked too.
            const size_t colon = name.rfind(':');
            const std::string local = colon == std::string::npos ? name : name.substr(colon + 1);
            const bool isPin = local.size() == 3 && Lower(local[0]) == 'p' && Lower(local[1]) == 'i' &&
                               Lower(local[2]) == 'n';
            i = MaskValueAt(text, i, isPin);
        }
    }
}

// Masks whatever follows any "pin=" in the text, markup or not.
void MaskEverywhere(std::string& text)
{
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        if (!IsPinAt(text, i)) {
            ++i;
            continue;
        }
        const size_t j = SkipSpace(text, i + 3);
        // Spaces may surround '='; a pin not followed by '=' is stepped over by its three letters.
        if (j >= n || text[j] != '=') {
            i += 3;
            continue;
        }
        i = MaskValueAt(text, SkipSpace(text, j + 1), true);
    }
}

} // namespace

void MaskPinInBody(std::string& text)
{
    // The order matters. In a="pin=" pin="x", this pass masks x. The second pass alone would start
    // its quoted run at a's closing quote and leave x unmasked.
    MaskByMarkup(text);
    MaskEverywhere(text);
}
