#pragma once
#include <string>
#include <string_view>
#include <vector>

// XML text written straight, byte for byte as Boost property_tree's writer writes it (no
// indentation): for long lists that would otherwise go through a tree. Text is std::string or
// std::vector<char>, the latter for a message written behind the room kept for its header.

// Appends the value as an attribute value: '<' '>' '&' '"' '\'' as entities, and a value of
// spaces only with its first space as "&#32;".
template <class Text>
void AppendXmlEscaped(Text& out, std::string_view value);
// Appends ' name="value"' with the value escaped.
template <class Text>
void AppendXmlAttribute(Text& out, const char* name, std::string_view value);
// Appends the text as it is.
template <class Text>
void AppendText(Text& out, std::string_view text);

extern template void AppendXmlEscaped(std::string&, std::string_view);
extern template void AppendXmlEscaped(std::vector<char>&, std::string_view);
extern template void AppendXmlAttribute(std::string&, const char*, std::string_view);
extern template void AppendXmlAttribute(std::vector<char>&, const char*, std::string_view);
extern template void AppendText(std::string&, std::string_view);
extern template void AppendText(std::vector<char>&, std::string_view);
