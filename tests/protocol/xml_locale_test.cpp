/*
 * A global locale that groups digits with commas is installed around each test, to show that the
 * XML writer and reader ignore it. The first test proves the locale really changes stream output,
 * so the others would notice any use of it. The next writes and reads numbers and a status under
 * it, and the last shows grouped digits are refused as numbers.
 */
#include <gtest/gtest.h>

#include <locale>
#include <sstream>
#include <string>
#include <vector>

#include "XMLTestSupport.h"
#include "protocol/KRXMLWorker.h"

using boost::property_tree::ptree;

namespace {

// Digits grouped in threes with a comma, as some process locales do.
class GroupingPunct : public std::numpunct<char> {
protected:
    char do_thousands_sep() const override { return ','; }
    std::string do_grouping() const override { return "\3"; }
};

class GroupingLocale : public ::testing::Test {
protected:
    // std::locale::global returns the locale it replaces. Keeping it lets TearDown restore it, so
    // later tests see the usual locale.
    void SetUp() override { m_previous = std::locale::global(std::locale(std::locale::classic(), new GroupingPunct)); }
    void TearDown() override { std::locale::global(m_previous); }
    std::locale m_previous;
};

} // namespace

TEST_F(GroupingLocale, LocaleReallyGroupsDigits)
{
    std::ostringstream s;
    s << 33600;
    EXPECT_EQ(s.str(), "33,600");
}

TEST_F(GroupingLocale, NumbersAreWrittenAndReadWithoutGrouping)
{
    CXMLCreator creator("p");
    ptree& root = creator.GetRootNode();
    CKRXMLWorker::PutInt(root, "Options.<xmlattr>.port", 33600);
    CKRXMLWorker::PutInt(root, "Options.<xmlattr>.neg", -1234567);
    CKRXMLWorker::PutUInt64(root, "Options.<xmlattr>.size", 5368709120ULL);
    creator.CreateNodeData(StandardResponse(5000));
    std::vector<char> out;
    creator.PTreeToVector(out);
    // The apostrophe in the thumbnail message is written as &apos;.
    EXPECT_EQ(xmltest::Text(out), xmltest::kDeclaration +
                                      "<Root><Options port=\"33600\" neg=\"-1234567\" size=\"5368709120\"/>"
                                      "<StandardResponse code=\"5000\" text=\"Can&apos;t create thumbnail for a file "
                                      "of this type\"/></Root>");

    CXMLParser parser(out, XMLSizeLimit::eNotAuthorised);
    ASSERT_FALSE(parser.m_bFailed);
    EXPECT_EQ(CKRXMLWorker::GetInt(parser.m_Tree, "Root.Options.<xmlattr>.port", 0), 33600);
    EXPECT_EQ(CKRXMLWorker::GetInt(parser.m_Tree, "Root.Options.<xmlattr>.neg", 0), -1234567);
    EXPECT_EQ(CKRXMLWorker::GetUInt64(parser.m_Tree, "Root.Options.<xmlattr>.size", 0), 5368709120ULL);
    StandardResponse status;
    CXMLParser statusParser(out, status);
    EXPECT_EQ(status.m_nCode, 5000);
}

TEST_F(GroupingLocale, GroupedNumbersAreNotNumbers)
{
    CXMLParser parser(xmltest::Body("<Root><O a=\"33,600\" b=\"1,000\"/></Root>"), XMLSizeLimit::eNotAuthorised);
    ASSERT_FALSE(parser.m_bFailed);
    // Text such as "33,600" is not a number, so both getters return the default 7.
    EXPECT_EQ(CKRXMLWorker::GetInt(parser.m_Tree, "Root.O.<xmlattr>.a", 7), 7);
    EXPECT_EQ(CKRXMLWorker::GetUInt64(parser.m_Tree, "Root.O.<xmlattr>.b", 7), 7u);
}
