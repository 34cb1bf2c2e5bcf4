#include "platform/XmlText.h"

void AppendXmlEscaped(std::string& out, const std::string& value)
{
    if (value.empty())
        return;
    if (value.find_first_not_of(' ') == std::string::npos) {
        out += "&#32;";
        out.append(value.size() - 1, ' ');
        return;
    }
    for (const char c : value) {
        switch (c) {
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '&': out += "&amp;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out += c; break;
        }
    }
}

void AppendXmlAttribute(std::string& out, const char* name, const std::string& value)
{
    out += ' ';
    out += name;
    out += "=\"";
    AppendXmlEscaped(out, value);
    out += '"';
}
