/*
 * CXMLCreator output is compared byte for byte after the declaration. Write builds the tree
 * through a callback and serializes it with PTreeToVector into a vector that already holds bytes.
 * The cases cover adding or omitting status records, escaping, UTF-8, attribute and element order
 * under put and add, and the text form of each value type. Later tests cover the declaration-only
 * document, which node GetRootNode returns, and that writing does not consume the tree.
 */
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <locale>
#include <string>
#include <vector>

#include "XMLTestSupport.h"
#include "media/SyncDate.h"
#include "protocol/KRXMLWorker.h"
#include "protocol/ServerXMLWorker.h"

using boost::property_tree::ptree;
using xmltest::kDeclaration;

namespace {

std::string Write(const std::function<void(CXMLCreator&)>& build)
{
    CResponseCreatorServer creator("00001-SY");
    build(creator);
    // The seed "old" must not appear in the result, because PTreeToVector replaces the vector's
    // contents rather than appending.
    std::vector<char> out{'o', 'l', 'd'};
    creator.PTreeToVector(out);
    return xmltest::Text(out);
}

struct BodyCase {
    const char* name;
    std::function<void(CXMLCreator&)> build;
    std::string expected; // after the declaration line
};

} // namespace

TEST(XMLCreator, WritesExactBytes)
{
    // In "blanks only", the first blank is written as &#32;. The round trip in the parser tests
    // reads the three blanks back unchanged.
    const std::vector<BodyCase> cases = {
        {"status only adds nothing", [](CXMLCreator& c) { c.CreateNodeData(StandardResponseOnly()); }, ""},
        {"success", [](CXMLCreator& c) { c.CreateNodeData(StandardResponse(0)); },
         "<Root><StandardResponse code=\"0\" text=\"OK\"/></Root>"},
        {"status then an appended empty record",
         [](CXMLCreator& c) {
             c.CreateNodeData(StandardResponse(2003));
             c.GetRootNode().add_child("AuthorizationResponse", ptree());
         },
         "<Root><StandardResponse code=\"2003\" text=\"Bad PIN code. Please refresh web-server page and try "
         "again\"/><AuthorizationResponse/></Root>"},
        {"status reply without a record", [](CXMLCreator& c) {
             // StandardResponseOnly after a status adds nothing and does not remove the status
             // already present.
             c.CreateNodeData(StandardResponse(0));
             c.CreateNodeData(StandardResponseOnly());
         },
         "<Root><StandardResponse code=\"0\" text=\"OK\"/></Root>"},
        {"empty text", [](CXMLCreator& c) { c.CreateNodeData(StandardResponse(1010)); },
         "<Root><StandardResponse code=\"1010\" text=\"\"/></Root>"},
        {"negative unknown code", [](CXMLCreator& c) { c.CreateNodeData(StandardResponse(-5)); },
         "<Root><StandardResponse code=\"-5\" text=\"Unknown error\"/></Root>"},
        {"Root without children", [](CXMLCreator& c) { c.GetRootNode(); }, "<Root/>"},
        {"escapes", [](CXMLCreator& c) { CKRXMLWorker::PutText(c.GetRootNode(), "E.<xmlattr>.v", "a<&\"'>"); },
         "<Root><E v=\"a&lt;&amp;&quot;&apos;&gt;\"/></Root>"},
        {"blanks only", [](CXMLCreator& c) { CKRXMLWorker::PutText(c.GetRootNode(), "E.<xmlattr>.v", "   "); },
         "<Root><E v=\"&#32;  \"/></Root>"},
        {"UTF-8 and control bytes unchanged",
         [](CXMLCreator& c) { CKRXMLWorker::PutWText(c.GetRootNode(), "E.<xmlattr>.v", L"\u00e9\U0001F600\t"); },
         "<Root><E v=\"\xC3\xA9\xF0\x9F\x98\x80\t\"/></Root>"},
        {"attribute order is first creation; a put replaces in place",
         [](CXMLCreator& c) {
             // Re-putting b changes its value but keeps it in first place, where it was created.
             ptree& root = c.GetRootNode();
             CKRXMLWorker::PutInt(root, "E.<xmlattr>.b", 1);
             CKRXMLWorker::PutInt(root, "E.<xmlattr>.a", 2);
             CKRXMLWorker::PutInt(root, "E.<xmlattr>.b", 3);
         },
         "<Root><E b=\"3\" a=\"2\"/></Root>"},
        {"put reuses the first element; add appends",
         [](CXMLCreator& c) {
             ptree& root = c.GetRootNode();
             // PutInt on List.<xmlattr>.n lands on the first List even though both File entries
             // were added before it. The second add_child makes a separate empty List.
             ptree& list = root.add_child("List", ptree());
             CKRXMLWorker::PutText(list.add_child("File", ptree()), "<xmlattr>.p", "x");
             CKRXMLWorker::PutText(list.add_child("File", ptree()), "<xmlattr>.p", "y");
             CKRXMLWorker::PutInt(root, "List.<xmlattr>.n", 2);
             root.add_child("List", ptree());
         },
         "<Root><List n=\"2\"><File p=\"x\"/><File p=\"y\"/></List><List/></Root>"},
        {"value encodings",
         [](CXMLCreator& c) {
             ptree& root = c.GetRootNode();
             CKRXMLWorker::PutInt(root, "V.<xmlattr>.min", std::numeric_limits<int>::min());
             CKRXMLWorker::PutUInt64(root, "V.<xmlattr>.size", 5368709120ULL);
             CKRXMLWorker::PutUInt64(root, "V.<xmlattr>.max", std::numeric_limits<uint64_t>::max());
             CKRXMLWorker::PutBool(root, "V.<xmlattr>.t", true);
             CKRXMLWorker::PutBool(root, "V.<xmlattr>.f", false);
             // The date comes out in the same text form it was built from.
             CKRXMLWorker::PutDate(root, "V.<xmlattr>.date", CSyncDate(std::string("2024-02-29 23:59:58")));
         },
         "<Root><V min=\"-2147483648\" size=\"5368709120\" max=\"18446744073709551615\" t=\"true\" "
         "f=\"false\" date=\"2024-02-29 23:59:58\"/></Root>"},
    };
    for (const BodyCase& c : cases)
        EXPECT_EQ(Write(c.build), kDeclaration + c.expected) << c.name;
}

TEST(XMLCreator, DeclarationAloneIs39BytesWithoutTerminator)
{
    // The body is the 39 declaration bytes with no terminating NUL, and StandardResponseOnly
    // leaves the tree with no Root at all.
    CXMLCreator creator("UDP_conn");
    creator.CreateNodeData(StandardResponseOnly());
    std::vector<char> out;
    creator.PTreeToVector(out);
    ASSERT_EQ(out.size(), 39u);
    EXPECT_EQ(xmltest::Text(out), kDeclaration);
    EXPECT_TRUE(creator.m_Tree.empty());
}

TEST(XMLCreator, GetRootNodeReturnsTheFirstRoot)
{
    CXMLCreator creator("p");
    ptree& first = creator.GetRootNode();
    // A second Root added directly does not change which node GetRootNode returns.
    creator.m_Tree.add_child("Root", ptree());
    EXPECT_EQ(&creator.GetRootNode(), &first);
    EXPECT_EQ(creator.m_strLogPrefix, "p");
    EXPECT_FALSE(creator.m_bFailed);
}

TEST(XMLCreator, TreeIsKeptAfterWriting)
{
    CXMLCreator creator("p");
    creator.CreateNodeData(StandardResponse(1));
    std::vector<char> a;
    std::vector<char> b;
    // Writing twice gives equal bytes, so PTreeToVector leaves the tree as it was.
    creator.PTreeToVector(a);
    creator.PTreeToVector(b);
    EXPECT_EQ(a, b);
}
