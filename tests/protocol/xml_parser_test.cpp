/*
 * CXMLParser and the CKRXMLWorker getters are tested on received bodies. A malformed body fails,
 * logs the reader's message, and leaves the tree empty and the record as it was. Bodies end at
 * their first NUL, and empty or declaration-only bodies read as an empty tree. The value tests
 * wrap raw attribute text with Attribute and show, for each getter, what is accepted and what
 * falls back to the default. The last test writes every value kind with the creator and reads each
 * back unchanged.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "XMLTestSupport.h"
#include "media/SharedConstants.h"
#include "media/SyncDate.h"
#include "protocol/KRXMLWorker.h"
#include "protocol/ServerXMLWorker.h"

using boost::property_tree::ptree;
using xmltest::Body;

namespace {

class XMLParserTest : public xmltest::LogCapture {};

// The attribute v of element E in a one-element document.
std::vector<char> Attribute(const std::string& value)
{
    return Body("<Root><E v=\"" + value + "\"/></Root>");
}

const char* const kPath = "Root.E.<xmlattr>.v";

} // namespace

TEST_F(XMLParserTest, MalformedBodyFailsLogsAndLeavesRecord)
{
    // The four cases are plain text, a cut-off attribute, a Root never closed and a cut-off end
    // tag.
    for (const std::string& text : {std::string("not xml at all"), std::string("<Root><StandardResponse code=\"1"),
                                    std::string("<Root><StandardResponse code=\"1\"/>"), std::string("<Root></Ro")}) {
        StandardResponse status(77);
        CXMLParser parser(Body(text), status);
        EXPECT_TRUE(parser.m_bFailed) << text;
        EXPECT_TRUE(parser.m_Tree.empty()) << text;
        EXPECT_EQ(status.m_nCode, 77) << text;
    }
    const std::string log = LogText();
    EXPECT_NE(log.find("  -  Incoming XML is incorrect!<unspecified file>(1): "), std::string::npos) << log;
    EXPECT_EQ(log.find("Some error during XML parsing"), std::string::npos);
}

TEST_F(XMLParserTest, TrailingNulEndsTheBody)
{
    std::vector<char> body = Body("<Root><StandardResponse code=\"1003\"/></Root>");
    body.push_back('\0');
    StandardResponse status;
    CXMLParser parser(body, status);
    EXPECT_FALSE(parser.m_bFailed);
    EXPECT_EQ(status.m_nCode, 1003);

    body.pop_back();
    // Bytes after the NUL, even the start of a tag, are ignored and produce no log.
    body.insert(body.end(), {'\0', '<', 'x'});
    CXMLParser withGarbage(body, status);
    EXPECT_FALSE(withGarbage.m_bFailed);
    EXPECT_TRUE(LogText().empty());
}

TEST_F(XMLParserTest, EmptyAndDeclarationOnlyBodiesReadAsEmpty)
{
    for (const std::string& text : {std::string(), xmltest::kDeclaration, std::string("  \n")}) {
        StandardResponse status(9);
        CXMLParser parser(Body(text), status);
        EXPECT_FALSE(parser.m_bFailed);
        EXPECT_TRUE(parser.m_Tree.empty());
        // The code is reset from 9 to 0 because no StandardResponse is present, yet the parse
        // still counts as good.
        EXPECT_EQ(status.m_nCode, 0);
    }
}

TEST_F(XMLParserTest, OnlyTheFirstOfSameNamedElementsIsRead)
{
    StandardResponse status;
    CXMLParser twoRoots(Body("<Root><StandardResponse code=\"1\"/></Root><Root><StandardResponse code=\"2\"/></Root>"),
                        status);
    // Of two Roots or two StandardResponse elements, the first is read. A root of another name is
    // not an error but yields no code.
    EXPECT_EQ(status.m_nCode, 1);
    CXMLParser twoRecords(Body("<Root><StandardResponse code=\"3\"/><StandardResponse code=\"4\"/></Root>"), status);
    EXPECT_EQ(status.m_nCode, 3);
    CXMLParser otherRoot(Body("<Body><StandardResponse code=\"5\"/></Body>"), status);
    EXPECT_FALSE(otherRoot.m_bFailed);
    EXPECT_EQ(status.m_nCode, 0);
}

TEST_F(XMLParserTest, ReparsingEmptiesTheTree)
{
    CXMLParser parser(Body("<Root><A/></Root>"), XMLSizeLimit::eNotAuthorised);
    // ParseXML replaces the whole tree rather than merging, and a failing reparse leaves it empty.
    parser.ParseXML(Body("<Other/>"));
    EXPECT_FALSE(parser.m_Tree.get_child_optional("Root"));
    EXPECT_TRUE(parser.m_Tree.get_child_optional("Other"));
    parser.ParseXML(Body("<Other"));
    EXPECT_TRUE(parser.m_bFailed);
    EXPECT_TRUE(parser.m_Tree.empty());
}

TEST_F(XMLParserTest, TextValues)
{
    struct Case {
        std::string raw;
        std::string expected;
    };
    // Blanks are kept and entities and character references are decoded. A decoded NUL anywhere
    // makes the getter return the default, but an empty attribute gives an empty string.
    const std::vector<Case> cases = {
        {"", ""},
        {"   ", "   "},
        {" a  b ", " a  b "},
        {"a&lt;&amp;&quot;&apos;&gt;", "a<&\"'>"},
        {"&#32;&#x41;", " A"},
        {"\xC3\xA9", "\xC3\xA9"},
        {"&#0;", "default"},
        {"a&#0;b", "default"},
    };
    for (const Case& c : cases) {
        CXMLParser parser(Attribute(c.raw), XMLSizeLimit::eNotAuthorised);
        ASSERT_FALSE(parser.m_bFailed) << c.raw;
        EXPECT_EQ(CKRXMLWorker::GetText(parser.m_Tree, kPath, "default"), c.expected) << c.raw;
    }
    // A missing attribute gives the default.
    CXMLParser parser(Body("<Root><E/></Root>"), XMLSizeLimit::eNotAuthorised);
    EXPECT_EQ(CKRXMLWorker::GetText(parser.m_Tree, kPath, "default"), "default");
}

TEST_F(XMLParserTest, WideTextValues)
{
    CXMLParser parser(Body("<Root><E v=\"\xC3\xA9\xF0\x9F\x98\x80\" n=\"x&#0;\" bad=\"\xC3\"/></Root>"),
                      XMLSizeLimit::eNotAuthorised);
    ASSERT_FALSE(parser.m_bFailed);
    // UTF-8 is decoded into wide characters, including one outside the basic plane. A NUL or a
    // missing attribute gives the default, while the lone lead byte "\xC3" gives an empty string.
    EXPECT_EQ(CKRXMLWorker::GetWText(parser.m_Tree, kPath, L"d"), L"\u00e9\U0001F600");
    EXPECT_EQ(CKRXMLWorker::GetWText(parser.m_Tree, "Root.E.<xmlattr>.n", L"d"), L"d");
    EXPECT_EQ(CKRXMLWorker::GetWText(parser.m_Tree, "Root.E.<xmlattr>.none", L"d"), L"d");
    EXPECT_EQ(CKRXMLWorker::GetWText(parser.m_Tree, "Root.E.<xmlattr>.bad", L"d"), L"");
}

TEST_F(XMLParserTest, IntegerValues)
{
    struct Case {
        std::string raw;
        int expected; // -99 is the default
    };
    // Blanks around the number and a leading '+' are accepted over the full int range. 2147483648,
    // one past the maximum, falls back to -99. So do trailing text, a fraction, an exponent, a hex
    // prefix, an inner blank and an empty value.
    const std::vector<Case> cases = {
        {"12", 12},           {" 12 ", 12},          {"\t-7\n", -7},       {"+3", 3},
        {"2147483647", 2147483647}, {"-2147483648", std::numeric_limits<int>::min()},
        {"2147483648", -99},  {"12abc", -99},        {"", -99},            {"1.5", -99},
        {"1e3", -99},         {"0x10", -99},         {"1 2", -99},         {"&#0;", -99},
        {"abc", -99},
    };
    for (const Case& c : cases) {
        CXMLParser parser(Attribute(c.raw), XMLSizeLimit::eNotAuthorised);
        ASSERT_FALSE(parser.m_bFailed) << c.raw;
        EXPECT_EQ(CKRXMLWorker::GetInt(parser.m_Tree, kPath, -99), c.expected) << c.raw;
    }
}

TEST_F(XMLParserTest, UnsignedValues)
{
    const uint64_t def = 42;
    struct Case {
        std::string raw;
        uint64_t expected;
    };
    // Any minus sign, even on zero, falls back to 42. So does 18446744073709551616, one past the
    // largest uint64_t.
    const std::vector<Case> cases = {
        {"0", 0},
        {"5368709120", 5368709120ULL},
        {" 18446744073709551615 ", std::numeric_limits<uint64_t>::max()},
        {"18446744073709551616", def},
        {"-1", def},
        {" -1", def},
        {"-0", def},
        {"1.0", def},
        {"", def},
    };
    for (const Case& c : cases) {
        CXMLParser parser(Attribute(c.raw), XMLSizeLimit::eNotAuthorised);
        ASSERT_FALSE(parser.m_bFailed) << c.raw;
        EXPECT_EQ(CKRXMLWorker::GetUInt64(parser.m_Tree, kPath, def), c.expected) << c.raw;
    }
}

TEST_F(XMLParserTest, BoolValues)
{
    struct Case {
        std::string raw;
        bool defaultValue;
        bool expected;
    };
    // Only 1, true, 0 and false are read, after trimming and in lower case. Any other text,
    // including TRUE and 2, returns the default, which is why "yes" gives false or true depending
    // on it.
    const std::vector<Case> cases = {
        {"1", false, true},    {"true", false, true}, {" true ", false, true}, {"0", true, false},
        {"false", true, false}, {"yes", false, false}, {"yes", true, true},    {"TRUE", false, false},
        {"2", true, true},     {"", true, true},
    };
    for (const Case& c : cases) {
        CXMLParser parser(Attribute(c.raw), XMLSizeLimit::eNotAuthorised);
        EXPECT_EQ(CKRXMLWorker::GetBool(parser.m_Tree, kPath, c.defaultValue), c.expected) << c.raw;
    }
}

TEST_F(XMLParserTest, ListEntriesInDocumentOrderSkippingOthers)
{
    CXMLParser parser(Body("<Root><FileList><File p=\"a\"/><Other p=\"x\"/><!-- c --><File p=\"b\"/>"
                           "<File/></FileList></Root>"),
                      XMLSizeLimit::eNotAuthorised);
    ASSERT_FALSE(parser.m_bFailed);
    std::vector<std::string> seen{"kept"};
    // Each visit appends, so "kept" stays first, and a File without p yields "none".
    auto read = [&](const ptree& entry) { seen.push_back(CKRXMLWorker::GetText(entry, "<xmlattr>.p", "none")); };
    // Only children named File are visited, in document order; Other and the comment are skipped.
    CKRXMLWorker::ReadList(parser.m_Tree, "Root.FileList", "File", read);
    EXPECT_EQ(seen, (std::vector<std::string>{"kept", "a", "b", "none"}));

    seen.clear();
    // A missing list path calls the callback zero times.
    CKRXMLWorker::ReadList(parser.m_Tree, "Root.Missing", "File", read);
    EXPECT_TRUE(seen.empty());
}

TEST(EmptyPtree, IsOneSharedEmptyTree)
{
    // Both calls return the same address, so there is one shared empty tree rather than a new one
    // per call.
    const ptree& a = empty_ptree<ptree>();
    const ptree& b = empty_ptree<ptree>();
    EXPECT_EQ(&a, &b);
    EXPECT_TRUE(a.empty());
    EXPECT_TRUE(a.data().empty());
}

TEST_F(XMLParserTest, WrittenValuesReadBack)
{
    const std::string specials = "a<&\"'>\xC3\xA9";
    const std::wstring wide = L"Caf\u00e9 \U0001F600 / x";
    CResponseCreatorServer creator("00002-BR");
    creator.CreateNodeData(StandardResponse(2005));
    ptree& root = creator.GetRootNode();
    // Every value kind is written under one element beside a status, so a single parse checks them
    // all against their sources.
    CKRXMLWorker::PutText(root, "V.<xmlattr>.text", specials);
    CKRXMLWorker::PutText(root, "V.<xmlattr>.blanks", "   ");
    CKRXMLWorker::PutText(root, "V.<xmlattr>.empty", "");
    CKRXMLWorker::PutWText(root, "V.<xmlattr>.wide", wide);
    CKRXMLWorker::PutInt(root, "V.<xmlattr>.min", std::numeric_limits<int>::min());
    CKRXMLWorker::PutInt(root, "V.<xmlattr>.max", std::numeric_limits<int>::max());
    CKRXMLWorker::PutUInt64(root, "V.<xmlattr>.big", std::numeric_limits<uint64_t>::max());
    CKRXMLWorker::PutBool(root, "V.<xmlattr>.flag", true);
    CKRXMLWorker::PutBool(root, "V.<xmlattr>.off", false);
    const CSyncDate date(std::string("2031-07-04 05:06:07"));
    CKRXMLWorker::PutDate(root, "V.<xmlattr>.date", date);
    std::vector<char> body;
    creator.PTreeToVector(body);

    StandardResponse status;
    CXMLParser parser(body, status);
    ASSERT_FALSE(parser.m_bFailed);
    const ptree& t = parser.m_Tree;
    EXPECT_EQ(status.m_nCode, 2005);
    EXPECT_EQ(CKRXMLWorker::GetText(t, "Root.StandardResponse.<xmlattr>.text", ""),
              "Another connection from this device is pending. Please retry later");
    EXPECT_EQ(CKRXMLWorker::GetText(t, "Root.V.<xmlattr>.text", ""), specials);
    EXPECT_EQ(CKRXMLWorker::GetText(t, "Root.V.<xmlattr>.blanks", ""), "   ");
    EXPECT_EQ(CKRXMLWorker::GetText(t, "Root.V.<xmlattr>.empty", "d"), "");
    EXPECT_EQ(CKRXMLWorker::GetWText(t, "Root.V.<xmlattr>.wide", L""), wide);
    EXPECT_EQ(CKRXMLWorker::GetInt(t, "Root.V.<xmlattr>.min", 0), std::numeric_limits<int>::min());
    EXPECT_EQ(CKRXMLWorker::GetInt(t, "Root.V.<xmlattr>.max", 0), std::numeric_limits<int>::max());
    EXPECT_EQ(CKRXMLWorker::GetUInt64(t, "Root.V.<xmlattr>.big", 0), std::numeric_limits<uint64_t>::max());
    EXPECT_TRUE(CKRXMLWorker::GetBool(t, "Root.V.<xmlattr>.flag", false));
    EXPECT_FALSE(CKRXMLWorker::GetBool(t, "Root.V.<xmlattr>.off", true));
    CSyncDate readDate;
    // The date is read as text and passed to SetDate, with strUnknownDate as the fallback when the
    // attribute is missing.
    readDate.SetDate(CKRXMLWorker::GetText(t, "Root.V.<xmlattr>.date", strUnknownDate));
    EXPECT_EQ(readDate, date);
}
