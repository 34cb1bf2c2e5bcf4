#pragma once
#include <string>
#include <string_view>

// XML text written straight, byte for byte as Boost property_tree's writer writes it (no
// indentation): for long lists that would otherwise go through a tree.

// Appends the value as an attribute value: '<' '>' '&' '"' '\'' as entities, and a value of
// spaces only with its first space as "&#32;".
void AppendXmlEscaped(std::string& out, std::string_view value);
// Appends ' name="value"' with the value escaped.
void AppendXmlAttribute(std::string& out, const char* name, std::string_view value);
