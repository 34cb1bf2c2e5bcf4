/*
 * Escapes text for XML attribute values and appends it, or appends raw text, to a std::string or a
 * std::vector<char>. The explicit instantiations at the end keep the templates' bodies in this
 * file only. AppendXmlAttribute builds on AppendXmlEscaped, which builds on AppendText.
 * NeedsEntity picks out the five escaped characters and EntityOf spells them.
 */
#include "platform/XmlText.h"

#include <type_traits>

namespace {

// '"', '&', '\'', '<' and '>', the characters written as entities, as bits of their codes.
constexpr unsigned long long kEntityBits =
    (1ULL << '"') | (1ULL << '&') | (1ULL << '\'') | (1ULL << '<') | (1ULL << '>');

bool NeedsEntity(char c)
{
    const unsigned char code = static_cast<unsigned char>(c);
    // The code is bounded below 64 before the shift, because shifting a 64-bit value by 64 or more
    // is undefined. Every escaped character's code is under 64, so none is missed.
    return code < 64 && ((kEntityBits >> code) & 1) != 0;
}

const char* EntityOf(char c)
{
    switch (c) {
    case '<': return "&lt;";
    case '>': return "&gt;";
    case '&': return "&amp;";
    case '"': return "&quot;";
    // Reached only for '\'', since callers pass only characters that NeedsEntity accepts.
    default: return "&apos;";
    }
}

} // namespace

template <class Text>
void AppendText(Text& out, std::string_view text)
{
    // std::string takes a pointer and a length through append; a vector takes the range through
    // insert at its end.
    if constexpr (std::is_same_v<Text, std::string>)
        out.append(text.data(), text.size());
    else
        out.insert(out.end(), text.data(), text.data() + text.size());
}

template <class Text>
void AppendXmlEscaped(Text& out, std::string_view value)
{
    if (value.empty())
        return;
    // Example: "   " becomes "&#32;" followed by two spaces.
    if (value.find_first_not_of(' ') == std::string_view::npos) {
        AppendText(out, "&#32;");
        out.insert(out.end(), value.size() - 1, ' ');
        return;
    }
    // Runs without a special character are appended whole.
    const size_t size = value.size();
    size_t done = 0;
    for (size_t at = 0; at < size; ++at) {
        if (!NeedsEntity(value[at]))
            continue;
        AppendText(out, value.substr(done, at - done));
        AppendText(out, EntityOf(value[at]));
        // done marks the first byte not yet copied. For "a<b", "a" is copied, then "&lt;", then
        // "b" after the loop.
        done = at + 1;
    }
    AppendText(out, value.substr(done));
}

template <class Text>
void AppendXmlAttribute(Text& out, const char* name, std::string_view value)
{
    out.push_back(' ');
    AppendText(out, name);
    AppendText(out, "=\"");
    AppendXmlEscaped(out, value);
    out.push_back('"');
}

template void AppendXmlEscaped(std::string&, std::string_view);
template void AppendXmlEscaped(std::vector<char>&, std::string_view);
template void AppendXmlAttribute(std::string&, const char*, std::string_view);
template void AppendXmlAttribute(std::vector<char>&, const char*, std::string_view);
template void AppendText(std::string&, std::string_view);
template void AppendText(std::vector<char>&, std::string_view);
