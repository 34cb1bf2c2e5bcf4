/*
 * Reads a device's file list from a plain, restricted XML form without building a tree.
 * CFileListScanner moves one pointer through the text and matches elements recursively. It keeps
 * attributes only for File children of the first FileList under Root and passes them to the
 * callback when each start tag closes. ScanListedFiles runs the scanner twice: first with no
 * callback, to check the whole text, then again to deliver. The attribute slots are reused from
 * one File element to the next, so their strings keep their storage.
 */
#include "protocol/FileListScan.h"

#include <cstring>

#include "protocol/KRXMLWorker.h"

const std::string* CScannedAttributes::Find(const char* name) const
{
    // Looks only at the slots in use; slots past m_nUsed hold values from an earlier element. With
    // a repeated name, the first one wins.
    for (std::size_t i = 0; i < m_nUsed; ++i)
        if (m_Attributes[i].first == name)
            return &m_Attributes[i].second;
    return nullptr;
}

namespace {

struct Entity {
    const char* m_pText;
    std::size_t m_nLength;
    char m_Char;
};

const Entity kEntities[] = {{"&lt;", 4, '<'}, {"&gt;", 4, '>'}, {"&amp;", 5, '&'}, {"&quot;", 6, '"'}, {"&apos;", 6, '\''}};

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Only ASCII letters, underscore and colon start a name, so any other name makes the scan fail and
// leaves the text to the full reader.
bool IsNameStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':'; }

bool IsNameChar(char c) { return IsNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

} // namespace

// A cursor over the text; every step answers false when the text is not of the plain form.
class CFileListScanner {
public:
    CFileListScanner(const char* text, std::size_t size, const ListedFileVisit* onFile)
        : m_pText(text), m_pEnd(text + size), m_pOnFile(onFile)
    {
    }

    // An optional declaration is skipped up to its "?>". The document element must then be named
    // exactly Root: the length check rejects "Roots". Only blanks may follow it.
    bool Document()
    {
        SkipBlanks();
        if (Take("<?")) {
            const char* close = Find("?>");
            if (!close)
                return false;
            m_pText = close + 2;
        }
        SkipBlanks();
        std::size_t length = 0;
        if (!Take("<") || !Name(length) || length != 4 || std::memcmp(m_pText - 4, "Root", 4) != 0)
            return false;
        // m_pText - 4 points back at the name just read; the document element is depth 1.
        if (!Element(m_pText - 4, 4, eRoot, 1))
            return false;
        SkipBlanks();
        return m_pText == m_pEnd;
    }

private:
    enum Role { eRoot, eList, eFile, eOther };

    // Checks the bytes left before comparing, so a literal never reads past m_pEnd.
    bool Take(const char* literal)
    {
        const std::size_t length = std::strlen(literal);
        if (static_cast<std::size_t>(m_pEnd - m_pText) < length || std::memcmp(m_pText, literal, length) != 0)
            return false;
        m_pText += length;
        return true;
    }

    const char* Find(const char* literal) const
    {
        const std::size_t length = std::strlen(literal);
        for (const char* at = m_pText; static_cast<std::size_t>(m_pEnd - at) >= length; ++at)
            if (std::memcmp(at, literal, length) == 0)
                return at;
        return nullptr;
    }

    void SkipBlanks()
    {
        while (m_pText < m_pEnd && IsBlank(*m_pText))
            ++m_pText;
    }

    bool Name(std::size_t& length)
    {
        const char* start = m_pText;
        if (m_pText == m_pEnd || !IsNameStart(*m_pText))
            return false;
        while (m_pText < m_pEnd && IsNameChar(*m_pText))
            ++m_pText;
        length = static_cast<std::size_t>(m_pText - start);
        return true;
    }

    // After the element's name: its attributes, then its content up to its own end tag.
    bool Element(const char* name, std::size_t nameLength, Role role, int depth)
    {
        // Depth is checked before anything else, so a deeply nested text fails before the
        // recursion grows further.
        if (depth > nXMLMaxDepth || !Attributes(role == eFile))
            return false;
        // A self-closing element is delivered and has no children.
        if (Take("/>")) {
            Deliver(role);
            return true;
        }
        if (!Take(">"))
            return false;
        // Delivers as soon as the start tag closes. Children of a File are eOther and read
        // attributes with keep false, so they never overwrite m_Attributes.
        Deliver(role);
        bool listSeen = false;
        for (;;) {
            SkipBlanks();
            // The end tag must repeat this element's name exactly; blanks are allowed before its
            // '>'.
            if (Take("</")) {
                std::size_t length = 0;
                if (!Name(length) || length != nameLength || std::memcmp(m_pText - length, name, length) != 0)
                    return false;
                SkipBlanks();
                return Take(">");
            }
            // Character data fails here. A comment or CDATA fails at Name, because '!' cannot
            // start a name.
            if (!Take("<"))
                return false;
            std::size_t length = 0;
            if (!Name(length))
                return false;
            const char* childName = m_pText - length;
            Role childRole = eOther;
            // Only the first FileList under Root becomes eList. A later FileList is eOther, so its
            // Files are checked but not delivered.
            if (role == eRoot && !listSeen && length == 8 && std::memcmp(childName, "FileList", 8) == 0) {
                childRole = eList;
                listSeen = true;
            } else if (role == eList && length == 4 && std::memcmp(childName, "File", 4) == 0) {
                childRole = eFile;
            }
            if (!Element(childName, length, childRole, depth + 1))
                return false;
        }
    }

    void Deliver(Role role)
    {
        if (role == eFile && m_pOnFile)
            (*m_pOnFile)(m_Attributes);
    }

    // Reads the attributes into m_Attributes when keep, and only checks them otherwise.
    bool Attributes(bool keep)
    {
        // Resets the count but keeps the slots and their string storage.
        if (keep)
            m_Attributes.m_nUsed = 0;
        for (;;) {
            const char* before = m_pText;
            SkipBlanks();
            if (m_pText == m_pEnd || *m_pText == '/' || *m_pText == '>')
                return true;
            std::size_t length = 0;
            // An attribute must follow at least one blank, so a="1"b="2" fails. No blanks are
            // allowed around '='.
            if (m_pText == before || !Name(length) || !Take("="))
                return false;
            // Steps back over the '=' and then the name to find where the name starts.
            const char* name = m_pText - 1 - length;
            if (m_pText == m_pEnd || (*m_pText != '"' && *m_pText != '\''))
                return false;
            const char quote = *m_pText++;
            std::string* value = nullptr;
            if (keep) {
                auto& all = m_Attributes.m_Attributes;
                if (m_Attributes.m_nUsed == all.size())
                    all.emplace_back();
                auto& slot = all[m_Attributes.m_nUsed++];
                slot.first.assign(name, length);
                slot.second.clear();
                value = &slot.second;
            }
            if (!Value(quote, value))
                return false;
        }
    }

    // The value up to its closing quote, entities decoded into out when it is not null.
    bool Value(char quote, std::string* out)
    {
        for (;;) {
            const char* stop = m_pText;
            // Stops at the closing quote, at '&', or at '<', which is not allowed in a value. The
            // other quote character is kept as text.
            while (stop < m_pEnd && *stop != quote && *stop != '&' && *stop != '<')
                ++stop;
            if (stop == m_pEnd || *stop == '<')
                return false;
            if (out)
                out->append(m_pText, stop);
            m_pText = stop;
            if (*stop == quote) {
                ++m_pText;
                return true;
            }
            // Only the five named entities decode; a numeric reference such as &#38; fails here.
            if (!EntityInto(out))
                return false;
        }
    }

    bool EntityInto(std::string* out)
    {
        for (const Entity& entity : kEntities) {
            if (static_cast<std::size_t>(m_pEnd - m_pText) >= entity.m_nLength &&
                std::memcmp(m_pText, entity.m_pText, entity.m_nLength) == 0) {
                m_pText += entity.m_nLength;
                if (out)
                    *out += entity.m_Char;
                return true;
            }
        }
        return false;
    }

    const char* m_pText;
    const char* m_pEnd;
    const ListedFileVisit* m_pOnFile;
    CScannedAttributes m_Attributes;
};

bool ScanListedFiles(const char* text, std::size_t size, const ListedFileVisit& onFile)
{
    // The first pass checks the whole form, so that a text read by the full reader instead has
    // not been partly delivered.
    if (!CFileListScanner(text, size, nullptr).Document())
        return false;
    // The second pass runs only after the first has accepted the whole text.
    return CFileListScanner(text, size, &onFile).Document();
}
