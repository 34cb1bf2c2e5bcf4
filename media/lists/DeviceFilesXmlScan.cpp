/*
 * Recognises only the exact text CDeviceFilesXmlText produces, by walking it with a position that
 * only moves forward: the declaration, Root, Devices with their attributes, and self-closing
 * Files. Any byte outside that grammar makes the walk fail. The same walker runs twice, first with
 * no callback to check the whole text, then with one to deliver the entries.
 */
#include "media/lists/DeviceFilesXmlScan.h"

#include <cstring>

namespace {

// Must match, byte for byte and newline included, the declaration the writer emits.
const char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";

struct Entity {
    const char* m_pText;
    char m_Char;
};

// The only escapes a value may hold; any other '&' sequence, other numeric references included,
// fails the scan.
const Entity kEntities[] = {{"&lt;", '<'},    {"&gt;", '>'},   {"&amp;", '&'},
                            {"&quot;", '"'}, {"&apos;", '\''}, {"&#32;", ' '}};

// Name characters are limited to ASCII letters, digits, '_', '-', '.' and ':'.
bool IsNameChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.' || c == ':';
}

// A cursor over the text; every step answers false when the text is not of the written form.
class CScanner {
public:
    CScanner(const std::string& text, const DeviceFileVisit* onFile) : m_Text(text), m_pOnFile(onFile) {}

    bool Document()
    {
        if (!Take(kDeclaration) || !Take("<Root"))
            return false;
        if (Take("/>"))
            return AtEnd();
        if (!Take(">"))
            return false;
        // Each round either consumes a Device or fails, so the loop ends: at the end of the text
        // Take("<Device") fails.
        while (!Take("</Root>")) {
            if (!Device())
                return false;
        }
        return AtEnd();
    }

private:
    bool AtEnd() const { return m_nAt == m_Text.size(); }

    bool Take(const char* literal)
    {
        const size_t length = std::strlen(literal);
        if (m_Text.compare(m_nAt, length, literal) != 0)
            return false;
        m_nAt += length;
        return true;
    }

    bool Device()
    {
        if (!Take("<Device") || !Attributes())
            return false;
        // The MAC is copied out because reading each File's attributes clears m_Attributes.
        const std::string mac = AttributeOr(m_Attributes, "mac", std::string());
        if (Take("/>"))
            return true;
        if (!Take(">"))
            return false;
        while (!Take("</Device>")) {
            if (!Take("<File") || !Attributes() || !Take("/>"))
                return false;
            if (m_pOnFile)
                (*m_pOnFile)(mac, m_Attributes);
        }
        return true;
    }

    bool Attributes()
    {
        m_Attributes.clear();
        // Each attribute must follow exactly one space and read name="value" with nothing around
        // '='; an empty name fails.
        while (m_nAt < m_Text.size() && m_Text[m_nAt] == ' ') {
            ++m_nAt;
            const size_t nameStart = m_nAt;
            while (m_nAt < m_Text.size() && IsNameChar(m_Text[m_nAt]))
                ++m_nAt;
            if (m_nAt == nameStart)
                return false;
            std::string name = m_Text.substr(nameStart, m_nAt - nameStart);
            std::string value;
            if (!Take("=\"") || !Value(value))
                return false;
            m_Attributes.emplace_back(std::move(name), std::move(value));
        }
        return true;
    }

    // The value up to its closing quote, entities decoded.
    bool Value(std::string& out)
    {
        for (;;) {
            size_t stop = m_nAt;
            while (stop < m_Text.size() && m_Text[stop] != '"' && m_Text[stop] != '&' && m_Text[stop] != '<') {
                // A raw control byte, tab and newline included, is not of the written form.
                if (static_cast<unsigned char>(m_Text[stop]) < 0x20)
                    return false;
                ++stop;
            }
            // A text that ends inside a value fails.
            if (stop == m_Text.size())
                return false;
            out.append(m_Text, m_nAt, stop - m_nAt);
            m_nAt = stop;
            if (m_Text[stop] == '"') {
                ++m_nAt;
                return true;
            }
            // A raw '<' fails; otherwise the '&' must start a known entity. For example, a&amp;b"
            // gives a&b: "a" is copied, &amp; adds '&', "b" is copied, and the quote ends the
            // value.
            if (m_Text[stop] == '<' || !Entity(out))
                return false;
        }
    }

    bool Entity(std::string& out)
    {
        for (const ::Entity& entity : kEntities) {
            if (Take(entity.m_pText)) {
                out += entity.m_Char;
                return true;
            }
        }
        return false;
    }

    const std::string& m_Text;
    const DeviceFileVisit* m_pOnFile;
    size_t m_nAt = 0;
    XmlAttributes m_Attributes;
};

} // namespace

std::string AttributeOr(const XmlAttributes& attributes, const char* name, const std::string& fallback)
{
    for (const auto& attribute : attributes)
        if (attribute.first == name)
            return attribute.second;
    return fallback;
}

bool ScanDeviceFilesXml(const std::string& text, const DeviceFileVisit& onFile)
{
    // The first pass checks the whole form, so that a text read by the full reader instead
    // has not been partly delivered.
    if (!CScanner(text, nullptr).Document())
        return false;
    // Reached only when the whole text matched, so every File is delivered, in document order.
    return CScanner(text, &onFile).Document();
}
