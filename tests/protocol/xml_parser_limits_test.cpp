/*
 * Parser limits are checked on both sides of each bound. Nesting deeper than 16 levels fails under
 * every size limit. Body size is capped at 64 KiB before authorisation and 64 MiB after it, with
 * no cap when unbounded. A rejected body leaves the parser failed, its tree empty, the record
 * untouched and a message in the captured log. XMLNestingWithin is tested on its own against
 * comments, CDATA, declarations, attribute values and malformed text.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "XMLTestSupport.h"
#include "protocol/KRXMLWorker.h"
#include "platform/XMLNesting.h"

using xmltest::Body;

namespace {

class XMLLimitsTest : public xmltest::LogCapture {};

// Root and levels - 1 further elements nested inside it, the innermost holding a status.
std::string Nested(int levels, bool emptyInnermost = false)
{
    // Levels count Root. Nested(3) gives Root, L1 and L2, while Nested(3, true) gives Root, L1 and
    // a self-closed StandardResponse, so both forms reach the same depth.
    std::string open = "<Root>";
    std::string close = "</Root>";
    for (int i = 1; i < levels - (emptyInnermost ? 1 : 0); ++i) {
        open += "<L" + std::to_string(i) + " a=\"x\">";
        close = "</L" + std::to_string(i) + ">" + close;
    }
    if (emptyInnermost)
        open += "<StandardResponse code=\"1\"/>";
    return open + close;
}

// A document of exactly size bytes: Root holding one attribute padded to fit.
std::vector<char> OfSize(size_t size)
{
    // The head is 41 bytes and the tail 10, so size must be at least 51 or resize cuts into the
    // head. For example, OfSize(100) holds 49 'p' bytes.
    const std::string head = "<Root><StandardResponse code=\"1003\" pad=\"";
    const std::string tail = "\"/></Root>";
    std::vector<char> body(head.begin(), head.end());
    body.resize(size - tail.size(), 'p');
    body.insert(body.end(), tail.begin(), tail.end());
    return body;
}

bool Parses(const std::vector<char>& body, XMLSizeLimit limit)
{
    CXMLParser parser(body, limit);
    return !parser.m_bFailed;
}

} // namespace

TEST_F(XMLLimitsTest, SixteenLevelsParseSeventeenFail)
{
    for (XMLSizeLimit limit : {XMLSizeLimit::eNotAuthorised, XMLSizeLimit::eAuthorised, XMLSizeLimit::eUnbounded}) {
        EXPECT_TRUE(Parses(Body(Nested(16)), limit));
        EXPECT_TRUE(Parses(Body(Nested(16, true)), limit));
        EXPECT_FALSE(Parses(Body(Nested(17)), limit));
        EXPECT_FALSE(Parses(Body(Nested(17, true)), limit));
    }
    // The reason follows the "Incoming XML is incorrect!" prefix with no separator.
    EXPECT_NE(LogText().find("Incoming XML is incorrect!elements nested deeper than 16 levels"), std::string::npos);
}

TEST_F(XMLLimitsTest, RejectedDeepBodyLeavesRecordUntouched)
{
    StandardResponse status(55);
    // Even with the authorised limit, the depth check rejects the body before any field of the
    // record is set.
    CXMLParser parser(Body(Nested(17, true)), status, XMLSizeLimit::eAuthorised);
    EXPECT_TRUE(parser.m_bFailed);
    EXPECT_TRUE(parser.m_Tree.empty());
    EXPECT_EQ(status.m_nCode, 55);
}

TEST_F(XMLLimitsTest, VeryDeepNestingFailsWithoutRecursion)
{
    // Far deeper than the reader's recursion survives.
    std::string deep;
    // Both an unterminated run of 200000 opening tags and one ending in a self-closed element must
    // fail.
    for (int i = 0; i < 200000; ++i)
        deep += "<a>";
    EXPECT_FALSE(Parses(Body(deep), XMLSizeLimit::eUnbounded));
    std::string deepEmpty;
    for (int i = 0; i < 200000; ++i)
        deepEmpty += "<a x='1'>";
    deepEmpty += "<b/>";
    EXPECT_FALSE(Parses(Body(deepEmpty), XMLSizeLimit::eUnbounded));
}

TEST(XMLNesting, FollowsTheReaderGrammar)
{
    struct Case {
        const char* name;
        std::string text;
        bool within; // at most 2 levels
    };
    const std::string three = "<a><b><c/></b></a>";
    // The maximum depth in these cases is 2. The NUL case is built with an explicit length so the
    // NUL stays in the text, and the deep part after it is not counted. Text the reader would
    // reject before reaching the depth, such as a bad attribute or an open comment, is reported as
    // within.
    const std::vector<Case> cases = {
        {"two levels", "<a><b/></a>", true},
        {"three levels", three, false},
        {"siblings do not add up", "<a><b/><b></b><b x='1'/></a><a/>", true},
        {"closing tags with blanks", "<a><b></b ></a ><a><b/></a>", true},
        {"text holding '>' and '/>'", "<a>/> > <b>x/>y</b></a>", true},
        {"markup inside attribute values", "<a v='<b><c>' w=\"/>'<d>\"><b/></a>", true},
        {"'/>' inside a value does not close", "<a v='/>'><b v=\"/>\"><c/></b></a>", false},
        {"comment hides tags", "<a><!-- <b><c><d> --><b/></a>", true},
        {"CDATA hides tags", "<a><![CDATA[<b><c><d>]]><b/></a>", true},
        {"processing instruction hides tags", "<?pi <b><c>?><a><?x <b><c>?><b/></a>", true},
        {"document type with brackets", "<!DOCTYPE a [<!ENTITY x '<b><c>'>]><a><b/></a>", true},
        {"other declaration ends at '>'", "<a><!ELEMENT x><b/></a>", true},
        {"declaration and BOM", "\xEF\xBB\xBF<?xml version=\"1.0\"?>" + three, false},
        {"deep after a comment", "<!-- x -->" + three, false},
        {"deep after text", "<a>text<b>more<c/></b></a>", false},
        {"second document deep", "<a/>" + three, false},
        {"reader stops at a NUL", std::string("<a><b/></a>\0", 12) + three, true},
        {"reader fails before depth", "<a><b =x><c><d><e>", true},
        {"unterminated comment", "<a><!-- <b><c><d>", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(XMLNestingWithin(c.text.data(), c.text.size(), 2), c.within) << c.name;
}

TEST_F(XMLLimitsTest, SizeBoundBeforeAuthorisation)
{
    // 65536 bytes are accepted and 65537 rejected, and the log gives both numbers.
    EXPECT_TRUE(Parses(OfSize(64 * 1024), XMLSizeLimit::eNotAuthorised));
    EXPECT_FALSE(Parses(OfSize(64 * 1024 + 1), XMLSizeLimit::eNotAuthorised));
    EXPECT_NE(LogText().find("Incoming XML is incorrect!body of 65537 bytes is longer than 65536"),
              std::string::npos);

    // The NUL behind a received body is not part of it.
    std::vector<char> withNul = OfSize(64 * 1024);
    // The body reaches 65537 bytes only through its trailing NUL, which is not counted.
    withNul.push_back('\0');
    EXPECT_TRUE(Parses(withNul, XMLSizeLimit::eNotAuthorised));

    // The bound is the default.
    StandardResponse status(8);
    // With no limit argument the 64 KiB bound applies, and after the failure the record still
    // holds 8.
    CXMLParser parser(OfSize(64 * 1024 + 1), status);
    EXPECT_TRUE(parser.m_bFailed);
    EXPECT_EQ(status.m_nCode, 8);
    CXMLParser reparsed(OfSize(64 * 1024), status);
    EXPECT_EQ(status.m_nCode, 1003);
    // A later ParseXML is held to the same 64 KiB bound.
    reparsed.ParseXML(OfSize(64 * 1024 + 1));
    EXPECT_TRUE(reparsed.m_bFailed);
}

TEST_F(XMLLimitsTest, SizeBoundAfterAuthorisation)
{
    EXPECT_TRUE(Parses(OfSize(64 * 1024 + 1), XMLSizeLimit::eAuthorised));
    // 64 * 1024 * 1024 is 67108864 bytes, the largest body accepted after authorisation.
    std::vector<char> largest = OfSize(64 * 1024 * 1024);
    StandardResponse status;
    CXMLParser parser(largest, status, XMLSizeLimit::eAuthorised);
    EXPECT_FALSE(parser.m_bFailed);
    EXPECT_EQ(status.m_nCode, 1003);
    EXPECT_FALSE(Parses(OfSize(64 * 1024 * 1024 + 1), XMLSizeLimit::eAuthorised));
}

TEST_F(XMLLimitsTest, FilesHaveNoSizeBound)
{
    EXPECT_TRUE(Parses(OfSize(64 * 1024 * 1024 + 1), XMLSizeLimit::eUnbounded));
}
