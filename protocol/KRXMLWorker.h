#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <boost/property_tree/ptree.hpp>

#include "protocol/StandardResponse.h"

class CSyncDate;

// One empty tree, shared and never changed: the default for a list element that is absent.
template <class Tree>
const Tree& empty_ptree()
{
    static const Tree empty;
    return empty;
}

// How long a text the parser accepts. Bodies arrive from the network before any login, so the
// bound is small until the connection is authorised; the service's own files have none.
enum class XMLSizeLimit {
    eNotAuthorised, // 64 KiB
    eAuthorised,    // 64 MiB
    eUnbounded
};

constexpr size_t nXMLMaxBodyNotAuthorised = 64 * 1024;
constexpr size_t nXMLMaxBodyAuthorised = 64 * 1024 * 1024;
// Elements nest at most this deep (the document element is level 1), files included.
constexpr int nXMLMaxDepth = 16;

// The property tree of one message, and the encoding of values in its attributes.
// Writers address a value relative to a node ("Element.<xmlattr>.name"); each step takes the
// first child of that name and creates it, as the last child, when missing.
// A new child element of that name appended to the parent (a name may repeat).
boost::property_tree::ptree& AppendChild(boost::property_tree::ptree& parent, const std::string& name);

class CKRXMLWorker {
public:
    CKRXMLWorker();
    virtual ~CKRXMLWorker();

    boost::property_tree::ptree m_Tree;
    bool m_bFailed;

    // Numbers are written as plain decimal digits in the classic locale, whatever the process
    // locale is; bools as "true" or "false"; wide texts as UTF-8; dates in CSyncDate::GeneralMask (UTC).
    static void PutInt(boost::property_tree::ptree& node, const std::string& path, int value);
    static void PutUInt64(boost::property_tree::ptree& node, const std::string& path, uint64_t value);
    static void PutBool(boost::property_tree::ptree& node, const std::string& path, bool value);
    static void PutText(boost::property_tree::ptree& node, const std::string& path, const std::string& value);
    static void PutWText(boost::property_tree::ptree& node, const std::string& path, const std::wstring& value);
    static void PutDate(boost::property_tree::ptree& node, const std::string& path, const CSyncDate& value);

    // Readers give the default when the value is absent or unreadable. A text that holds a NUL
    // character is unreadable. Numbers: decimal, blanks around allowed, in range, and never
    // negative for the unsigned reader. Bools: "0", "1", "true" or "false".
    static std::string GetText(const boost::property_tree::ptree& node, const std::string& path,
                               const std::string& def);
    static std::wstring GetWText(const boost::property_tree::ptree& node, const std::string& path,
                                 const std::wstring& def);
    static int GetInt(const boost::property_tree::ptree& node, const std::string& path, int def);
    static uint64_t GetUInt64(const boost::property_tree::ptree& node, const std::string& path, uint64_t def);
    static bool GetBool(const boost::property_tree::ptree& node, const std::string& path, bool def);

    // The same conversions of a value read elsewhere: text is the attribute's value, or null
    // when it is absent.
    static std::string TextOr(const std::string* text, const std::string& def);
    static std::wstring WTextOr(const std::string* text, const std::wstring& def);
    static int IntOr(const std::string* text, int def);
    static uint64_t UInt64Or(const std::string* text, uint64_t def);

    // Calls read(entry) for every direct child named entryName of the list element at path, in
    // document order; an absent list element has no entries.
    template <class Read>
    static void ReadList(const boost::property_tree::ptree& node, const std::string& path,
                         const std::string& entryName, Read&& read)
    {
        const boost::property_tree::ptree& list =
            node.get_child(path, empty_ptree<boost::property_tree::ptree>());
        for (const auto& child : list) {
            if (child.first == entryName)
                read(child.second);
        }
    }
};

// The length of the text a parser reads from body: up to its first NUL byte.
size_t XMLTextLength(const std::vector<char>& body);
// True when a parser would go on to read the text: within the size limit and nXMLMaxDepth.
bool XMLTextWithin(const char* text, size_t size, XMLSizeLimit limit);

// Reads one record out of a body. A body that is not well-formed XML, is longer than its size
// limit or nests deeper than nXMLMaxDepth sets m_bFailed, logs one line and leaves the record
// untouched. Reading ends at the first NUL byte.
class CXMLParser : public CKRXMLWorker {
public:
    // Reads the body into m_Tree only: for documents that the caller walks itself.
    CXMLParser(const std::vector<char>& body, XMLSizeLimit limit);
    CXMLParser(const std::vector<char>& body, StandardResponse& out,
               XMLSizeLimit limit = XMLSizeLimit::eNotAuthorised);

    void ParseXML(const std::vector<char>& body, XMLSizeLimit limit = XMLSizeLimit::eNotAuthorised);

protected:
    CXMLParser() = default;
};

// Builds one message at a time: CreateNodeData for each record in message order, then PTreeToVector.
class CXMLCreator : public CKRXMLWorker {
public:
    explicit CXMLCreator(const std::string& logPrefix);

    // The first "Root" child of the tree, appended when there is none.
    boost::property_tree::ptree& GetRootNode();

    void CreateNodeData(const StandardResponse& record);
    // Adds nothing, not even Root.
    void CreateNodeData(const StandardResponseOnly& record);

    // Replaces out with the text of the whole tree: the XML declaration and a line feed, then
    // the elements without any whitespace between tags.
    void PTreeToVector(std::vector<char>& out) const;

    std::string m_strLogPrefix;
};
