/*
 * Decides whether an XML text nests its elements no deeper than maxDepth without building a tree.
 * A cursor walks the text as the reader would tokenise it, using the reader's own character
 * tables. It skips declarations, comments, CDATA, document type declarations and element text, and
 * counts the elements left open. Text it cannot read as well formed ends the walk with true,
 * leaving the error to the reader; only an element that would open one level past maxDepth gives
 * false.
 */
#include "platform/XMLNesting.h"

#include <cstring>

#include <boost/property_tree/detail/rapidxml.hpp>

namespace {

namespace rx = boost::property_tree::detail::rapidxml::internal;

// A cursor over the text; reading past its end gives '\0', as the reader sees its terminator.
class CScanner {
public:
    CScanner(const char* text, size_t size) : m_p(text), m_end(text + size) {}

    char At(size_t offset = 0) const { return offset < size_t(m_end - m_p) ? m_p[offset] : '\0'; }
    bool AtEnd() const { return m_p >= m_end; }
    // The cursor stops at the end rather than moving past it.
    void Skip(size_t count) { m_p = count < size_t(m_end - m_p) ? m_p + count : m_end; }
    bool StartsWith(const char* s) const
    {
        size_t n = std::strlen(s);
        return n <= size_t(m_end - m_p) && std::memcmp(m_p, s, n) == 0;
    }

    static bool IsSpace(char c) { return rx::lookup_tables<0>::lookup_whitespace[static_cast<unsigned char>(c)]; }
    static bool IsNameChar(char c) { return rx::lookup_tables<0>::lookup_node_name[static_cast<unsigned char>(c)]; }
    static bool IsAttrNameChar(char c)
    {
        return rx::lookup_tables<0>::lookup_attribute_name[static_cast<unsigned char>(c)];
    }

    void SkipSpace() { while (!AtEnd() && IsSpace(*m_p)) ++m_p; }
    void SkipName() { while (!AtEnd() && IsNameChar(*m_p)) ++m_p; }
    void SkipAttrName() { while (!AtEnd() && IsAttrNameChar(*m_p)) ++m_p; }

    // Moves past the next occurrence of the terminator; false when the text ends first.
    bool SkipPast(const char* terminator)
    {
        size_t n = std::strlen(terminator);
        // The loop stops once fewer bytes remain than the terminator holds. For example, "a-->"
        // searched for "-->" ends just past the '>'.
        for (; size_t(m_end - m_p) >= n; ++m_p) {
            if (std::memcmp(m_p, terminator, n) == 0) {
                m_p += n;
                return true;
            }
        }
        m_p = m_end;
        return false;
    }

    // A document type declaration: up to the first '>' outside square brackets.
    bool SkipDoctype()
    {
        // Brackets nest. For example, "x [a [b] c]>" stops at the '>' after the outer ']', and a
        // text that ends inside brackets is rejected.
        while (!AtEnd() && *m_p != '>') {
            if (*m_p == '[') {
                ++m_p;
                int depth = 1;
                while (depth > 0) {
                    if (AtEnd())
                        return false;
                    if (*m_p == '[')
                        ++depth;
                    else if (*m_p == ']')
                        --depth;
                    ++m_p;
                }
            } else {
                ++m_p;
            }
        }
        if (AtEnd())
            return false;
        ++m_p;
        return true;
    }

    enum NodeKind { eRejected, eOther, eEmptyElement, eOpenElement };

    // The tag of an element after its '<': name and attributes, then "/>" or '>'.
    NodeKind ScanElementTag()
    {
        if (!IsNameChar(At()))
            return eRejected;
        SkipName();
        SkipSpace();
        // Each attribute needs a name, '=', and a value in matching quotes; the value may hold
        // anything but its own quote, '>' included.
        while (IsAttrNameChar(At())) {
            SkipAttrName();
            SkipSpace();
            if (At() != '=')
                return eRejected;
            Skip(1);
            SkipSpace();
            char quote = At();
            if (quote != '\'' && quote != '"')
                return eRejected;
            Skip(1);
            while (!AtEnd() && *m_p != quote)
                ++m_p;
            if (AtEnd())
                return eRejected;
            Skip(1);
            SkipSpace();
        }
        if (At() == '>') {
            Skip(1);
            return eOpenElement;
        }
        if (At() == '/' && At(1) == '>') {
            Skip(2);
            return eEmptyElement;
        }
        return eRejected;
    }

    static NodeKind Skipped(bool ok) { return ok ? eOther : eRejected; }

    // A node after its '<': declaration, processing instruction, comment, CDATA, document type
    // declaration or element.
    NodeKind ScanNode()
    {
        if (At() == '?') {
            Skip(1);
            return Skipped(SkipPast("?>"));
        }
        if (At() == '!') {
            if (StartsWith("!--")) {
                Skip(3);
                return Skipped(SkipPast("-->"));
            }
            if (StartsWith("![CDATA[")) {
                Skip(8);
                return Skipped(SkipPast("]]>"));
            }
            // "!DOCTYPE" counts only when whitespace follows it; any other "<!" node runs to the
            // next '>'.
            if (StartsWith("!DOCTYPE") && IsSpace(At(8))) {
                Skip(9);
                return Skipped(SkipDoctype());
            }
            Skip(1);
            return Skipped(SkipPast(">"));
        }
        return ScanElementTag();
    }

    // A closing tag after its "</".
    bool ScanClosingTag()
    {
        SkipName();
        SkipSpace();
        if (At() != '>')
            return false;
        Skip(1);
        return true;
    }

private:
    const char* m_p;
    const char* m_end;
};

} // namespace

bool XMLNestingWithin(const char* text, size_t size, int maxDepth)
{
    // The reader stops at the first NUL byte.
    if (size == 0)
        return true;
    if (const void* nul = std::memchr(text, '\0', size))
        size = static_cast<const char*>(nul) - text;
    CScanner s(text, size);
    if (s.StartsWith("\xEF\xBB\xBF"))
        s.Skip(3);
    int depth = 0;
    for (;;) {
        // At depth 0 only whitespace may come before a node; text outside an element ends the walk
        // as accepted.
        if (depth == 0) {
            s.SkipSpace();
            if (s.AtEnd() || s.At() != '<')
                return true;
            s.Skip(1);
        } else {
            s.SkipSpace();
            if (s.AtEnd())
                return true;
            if (s.At() != '<') {
                // Element text runs to the next '<'.
                while (!s.AtEnd() && s.At() != '<')
                    s.Skip(1);
                continue;
            }
            // A closing tag lowers the depth without its name being matched to the opened one; a
            // malformed closing tag ends the walk as accepted.
            if (s.At(1) == '/') {
                s.Skip(2);
                if (!s.ScanClosingTag())
                    return true;
                --depth;
                continue;
            }
            s.Skip(1);
        }
        CScanner::NodeKind kind = s.ScanNode();
        if (kind == CScanner::eRejected)
            return true;
        // Declarations, comments and other such nodes never count. An element, empty or open, is
        // refused when it would sit at depth maxDepth + 1. For example, with maxDepth 2,
        // <a><b><c/></b></a> gives false at c, whose depth would be 3.
        if (kind != CScanner::eOther && depth + 1 > maxDepth)
            return false;
        // Only an open element raises the depth, since an empty one closes at once.
        if (kind == CScanner::eOpenElement)
            ++depth;
    }
}
