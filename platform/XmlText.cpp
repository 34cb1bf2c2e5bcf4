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
    for (size_t at = 0; at < value.size(); ++at) {
        const char* entity;
        switch (value[at]) {
        case '<': entity = "&lt;"; break;
        case '>': entity = "&gt;"; break;
        case '&': entity = "&amp;"; break;
        case '"': entity = "&quot;"; break;
        case '\'': entity = "&apos;"; break;
        default: continue;
        }
        out.append(value.substr(done, at - done));
        out += entity;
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
