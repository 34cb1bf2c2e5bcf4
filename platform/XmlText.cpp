#include "platform/XmlText.h"

void AppendXmlEscaped(std::string& out, std::string_view value)
{
    if (value.empty())
        return;
    if (value.find_first_not_of(' ') == std::string_view::npos) {
        out += "&#32;";
        out.append(value.size() - 1, ' ');
        return;
    }
    size_t done = 0;
    for (size_t at = value.find_first_of("<>&\"'"); at != std::string_view::npos;
         at = value.find_first_of("<>&\"'", done)) {
        out.append(value.substr(done, at - done));
        switch (value[at]) {
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '&': out += "&amp;"; break;
        case '"': out += "&quot;"; break;
        default: out += "&apos;"; break;
        }
        done = at + 1;
    }
    out.append(value.substr(done));
}

void AppendXmlAttribute(std::string& out, const char* name, std::string_view value)
{
    out += ' ';
    out += name;
    out += "=\"";
    AppendXmlEscaped(out, value);
    out += '"';
}
