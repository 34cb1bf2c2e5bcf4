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
    size_t done = 0;
    for (size_t at = value.find_first_of("<>&\"'"); at != std::string::npos;
         at = value.find_first_of("<>&\"'", done)) {
        out.append(value, done, at - done);
        switch (value[at]) {
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '&': out += "&amp;"; break;
        case '"': out += "&quot;"; break;
        default: out += "&apos;"; break;
        }
        done = at + 1;
    }
    out.append(value, done, std::string::npos);
}

void AppendXmlAttribute(std::string& out, const char* name, const std::string& value)
{
    out += ' ';
    out += name;
    out += "=\"";
    AppendXmlEscaped(out, value);
    out += '"';
}
