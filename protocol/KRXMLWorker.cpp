/*
 * Encodes and decodes message values as text in a Boost property tree, and turns whole bodies into
 * trees and back. CXMLParser::ParseXML cuts a body at its first NUL and rejects it when it is over
 * its size limit or nested too deeply. It then reads the body into m_Tree, and callers fetch
 * values through the static Get readers, which fall back to a default for anything absent or
 * unreadable. CXMLCreator collects records under one Root element through the Put writers, and
 * PTreeToVector serialises the finished tree. m_bFailed is the only sign of a failed parse, and a
 * failed parse leaves m_Tree empty.
 */
#include "protocol/KRXMLWorker.h"

#include <charconv>
#include <cstring>
#include <exception>
#include <istream>
#include <limits>
#include <locale>
#include <sstream>
#include <streambuf>

#include <boost/optional.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include "media/SyncDate.h"
#include "platform/Functions.h"
#include "platform/Log.h"
#include "protocol/KRTextErrors.h"
#include "platform/XMLNesting.h"

namespace pt = boost::property_tree;

namespace {

// Reads a text in place, without copying it.
class CMemoryBuffer : public std::streambuf {
public:
    // The get area spans exactly size bytes, so the stream ends there whatever follows in memory,
    // and the text is read where it lies without a copy.
    CMemoryBuffer(const char* data, size_t size)
    {
        char* p = const_cast<char*>(data);
        setg(p, p, p + size);
    }
};

template <class Number>
std::string FormatNumber(Number value)
{
    // 24 characters hold the longest value of either type: 20 digits for the largest uint64_t, or
    // 11 characters for the smallest int with its sign. r.ptr marks the end of what was written.
    char text[24];
    std::to_chars_result r = std::to_chars(text, text + sizeof(text), value);
    return std::string(text, r.ptr);
}

// These are the six characters that std::ws skips in the classic locale, and the same set UInt64Or
// skips before its sign check.
bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The number in text, read in the classic locale: decimal digits with blanks around, in range.
template <class Number>
bool ParseNumber(const std::string& text, Number& value)
{
    // Plain digits, too few to leave the range, read as the stream reads them.
    if (!text.empty() && text.size() < std::numeric_limits<Number>::digits10 &&
        text.find_first_not_of("0123456789") == std::string::npos) {
        // The fast path takes fewer digits than digits10, so the sum cannot overflow. For int,
        // digits10 is 9, so at most 8 digits qualify: "00042" gives 42, while "2147483648" (10
        // digits) falls through to the stream, which fails on overflow.
        Number parsed = 0;
        for (const char digit : text)
            parsed = static_cast<Number>(parsed * 10 + (digit - '0'));
        value = parsed;
        return true;
    }
    // The stream skips leading blanks itself. value is written only on success, so the caller's
    // default survives every failure.
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    Number parsed;
    in >> parsed;
    // Extraction fails when there are no digits, as with an empty or all-blank text, and when the
    // number is out of range.
    if (in.fail())
        return false;
    // Trailing blanks are skipped so that " 42 " reads. If any other character remains, as "abc"
    // after "12abc", eof is not reached and the text is refused.
    if (!in.eof())
        in >> std::ws;
    if (!in.eof())
        return false;
    value = parsed;
    return true;
}

boost::optional<std::string> GetReadableText(const pt::ptree& node, const std::string& path)
{
    boost::optional<std::string> text = node.get_optional<std::string>(path);
    // A text that holds a NUL is treated as absent, so every Get reader returns its default for
    // it.
    if (text && text->find('\0') != std::string::npos)
        return boost::none;
    return text;
}

// Maps a limit to its byte bound. eUnbounded gives the largest size_t, which no length exceeds.
size_t SizeLimitOf(XMLSizeLimit limit)
{
    switch (limit) {
    case XMLSizeLimit::eNotAuthorised: return nXMLMaxBodyNotAuthorised;
    case XMLSizeLimit::eAuthorised: return nXMLMaxBodyAuthorised;
    case XMLSizeLimit::eUnbounded: break;
    }
    return static_cast<size_t>(-1);
}

} // namespace

CKRXMLWorker::CKRXMLWorker() : m_bFailed(false) {}

CKRXMLWorker::~CKRXMLWorker() = default;

void CKRXMLWorker::PutInt(pt::ptree& node, const std::string& path, int value)
{
    node.put(path, FormatNumber(value));
}

void CKRXMLWorker::PutUInt64(pt::ptree& node, const std::string& path, uint64_t value)
{
    node.put(path, FormatNumber(value));
}

void CKRXMLWorker::PutBool(pt::ptree& node, const std::string& path, bool value)
{
    node.put(path, std::string(value ? "true" : "false"));
}

void CKRXMLWorker::PutText(pt::ptree& node, const std::string& path, const std::string& value)
{
    node.put(path, value);
}

void CKRXMLWorker::PutWText(pt::ptree& node, const std::string& path, const std::wstring& value)
{
    node.put(path, utf16_to_utf8(value));
}

void CKRXMLWorker::PutDate(pt::ptree& node, const std::string& path, const CSyncDate& value)
{
    node.put(path, value.ToStr(CSyncDate::GeneralMask, false));
}

std::string CKRXMLWorker::GetText(const pt::ptree& node, const std::string& path, const std::string& def)
{
    const boost::optional<std::string> text = GetReadableText(node, path);
    return TextOr(text.get_ptr(), def);
}

std::wstring CKRXMLWorker::GetWText(const pt::ptree& node, const std::string& path, const std::wstring& def)
{
    const boost::optional<std::string> text = GetReadableText(node, path);
    return WTextOr(text.get_ptr(), def);
}

int CKRXMLWorker::GetInt(const pt::ptree& node, const std::string& path, int def)
{
    const boost::optional<std::string> text = GetReadableText(node, path);
    return IntOr(text.get_ptr(), def);
}

uint64_t CKRXMLWorker::GetUInt64(const pt::ptree& node, const std::string& path, uint64_t def)
{
    const boost::optional<std::string> text = GetReadableText(node, path);
    return UInt64Or(text.get_ptr(), def);
}

std::string CKRXMLWorker::TextOr(const std::string* text, const std::string& def)
{
    // The NUL check is made here as well, because these functions take values that were not read
    // through GetReadableText.
    return text && text->find('\0') == std::string::npos ? *text : def;
}

std::wstring CKRXMLWorker::WTextOr(const std::string* text, const std::wstring& def)
{
    return text && text->find('\0') == std::string::npos ? utf8_to_utf16(*text) : def;
}

int CKRXMLWorker::IntOr(const std::string* text, int def)
{
    // value starts as def and ParseNumber leaves it untouched on failure, so def comes back for an
    // absent, NUL-holding or unparsable text.
    int value = def;
    if (text && text->find('\0') == std::string::npos && ParseNumber(*text, value))
        return value;
    return def;
}

uint64_t CKRXMLWorker::UInt64Or(const std::string* text, uint64_t def)
{
    if (!text || text->find('\0') != std::string::npos)
        return def;
    // The stream reader would wrap a negative number around.
    size_t first = text->find_first_not_of(" \t\n\r\v\f");
    // Only the first non-blank character is checked: " -5" gives def, while "5-" is refused later
    // by ParseNumber's trailing check.
    if (first != std::string::npos && (*text)[first] == '-')
        return def;
    uint64_t value = def;
    if (ParseNumber(*text, value))
        return value;
    return def;
}

bool CKRXMLWorker::GetBool(const pt::ptree& node, const std::string& path, bool def)
{
    boost::optional<std::string> text = GetReadableText(node, path);
    if (!text)
        return def;
    // Blanks at both ends are trimmed before comparing, and the words are case-sensitive: " true "
    // gives true, while "TRUE" or "yes" give def.
    size_t begin = 0;
    size_t end = text->size();
    while (begin < end && IsBlank((*text)[begin]))
        ++begin;
    while (end > begin && IsBlank((*text)[end - 1]))
        --end;
    std::string word = text->substr(begin, end - begin);
    if (word == "1" || word == "true")
        return true;
    if (word == "0" || word == "false")
        return false;
    return def;
}

CXMLParser::CXMLParser(const std::vector<char>& body, XMLSizeLimit limit)
{
    ParseXML(body, limit);
}

CXMLParser::CXMLParser(const std::vector<char>& body, StandardResponse& out, XMLSizeLimit limit)
{
    ParseXML(body, limit);
    if (m_bFailed)
        return;
    // On a failed parse out is left untouched; otherwise an absent or unreadable code becomes 0.
    out.m_nCode = GetInt(m_Tree, "Root.StandardResponse.<xmlattr>.code", 0);
}

void CXMLParser::ParseXML(const std::vector<char>& body, XMLSizeLimit limit)
{
    // Cleared first so that a tree from an earlier parse on this object never mixes with the new
    // one.
    m_Tree.clear();
    const char* text = body.data();
    // Only the bytes before the first NUL count, both for the limits and for parsing.
    const size_t size = XMLTextLength(body);

    const size_t maxSize = SizeLimitOf(limit);
    // Size is checked before nesting, so the depth scan never walks a body already known to be too
    // long.
    if (size > maxSize) {
        m_bFailed = true;
        CKRLog::LogLimited("xml size", "Incoming XML is incorrect!body of " + std::to_string(size) +
                        " bytes is longer than " + std::to_string(maxSize));
        return;
    }
    if (!XMLNestingWithin(text, size, nXMLMaxDepth)) {
        m_bFailed = true;
        CKRLog::LogLimited("xml depth", "Incoming XML is incorrect!elements nested deeper than " +
                        std::to_string(nXMLMaxDepth) + " levels");
        return;
    }

    try {
        CMemoryBuffer buffer(text, size);
        std::istream in(&buffer);
        // trim_whitespace drops whitespace-only text between elements, so indented input reads the
        // same as compact input.
        pt::read_xml(in, m_Tree, pt::xml_parser::trim_whitespace);
    } catch (const pt::xml_parser_error& e) {
        m_bFailed = true;
        // Cleared so that a failed parser holds no nodes and every reader on it gives its default.
        m_Tree.clear();
        CKRLog::LogLimited("xml parse", std::string("Incoming XML is incorrect!") + e.what());
    } catch (const std::exception& e) {
        m_bFailed = true;
        m_Tree.clear();
        CKRLog::LogLimited("xml error", std::string("Some error during XML parsing: ") + e.what());
    }
}

// Example: the bytes "<a/>" followed by a NUL and "x" give 4. A body with no NUL gives its full
// size, and an empty one gives 0.
size_t XMLTextLength(const std::vector<char>& body)
{
    if (body.empty())
        return 0;
    const void* nul = std::memchr(body.data(), '\0', body.size());
    return nul ? static_cast<size_t>(static_cast<const char*>(nul) - body.data()) : body.size();
}

bool XMLTextWithin(const char* text, size_t size, XMLSizeLimit limit)
{
    // Makes the same two checks as ParseXML, in the same order, without parsing.
    return size <= SizeLimitOf(limit) && XMLNestingWithin(text, size, nXMLMaxDepth);
}

CXMLCreator::CXMLCreator(const std::string& logPrefix) : m_strLogPrefix(logPrefix) {}

pt::ptree& CXMLCreator::GetRootNode()
{
    // find searches only the direct children of the tree, so repeated calls return the same Root.
    pt::ptree::assoc_iterator it = m_Tree.find("Root");
    if (it != m_Tree.not_found())
        return it->second;
    return m_Tree.push_back(pt::ptree::value_type("Root", pt::ptree()))->second;
}

void CXMLCreator::CreateNodeData(const StandardResponse& record)
{
    pt::ptree& root = GetRootNode();
    // Both attributes go on the first StandardResponse under Root, so a second call overwrites its
    // code and text instead of adding an element.
    PutInt(root, "StandardResponse.<xmlattr>.code", record.m_nCode);
    PutText(root, "StandardResponse.<xmlattr>.text", KRTextErrors::Instance().GetErrorText(record.m_nCode));
}

void CXMLCreator::CreateNodeData(const StandardResponseOnly&) {}

void CXMLCreator::PTreeToVector(std::vector<char>& out) const
{
    std::ostringstream text;
    text.imbue(std::locale::classic());
    // An indent count of 0 gives no indentation or line breaks between tags. The declaration names
    // utf-8, matching the UTF-8 the writers store.
    pt::write_xml(text, m_Tree, pt::xml_writer_settings<std::string>(' ', 0, "utf-8"));
    const std::string s = text.str();
    // assign replaces whatever out held before.
    out.assign(s.begin(), s.end());
}

boost::property_tree::ptree& AppendChild(boost::property_tree::ptree& parent, const std::string& name)
{
    // push_back always adds a new child even when one of that name exists, whereas put would reuse
    // the first; repeated list items such as Param rely on this.
    return parent.push_back(boost::property_tree::ptree::value_type(name, boost::property_tree::ptree()))->second;
}
