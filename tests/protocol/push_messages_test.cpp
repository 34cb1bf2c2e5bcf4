/*
 * Push and notification records are written through PrepareRequestBuffer, and the reply and
 * notifications are read back through ParseRecord. RequestBody strips the message header, so each
 * expectation is the XML body alone, starting with the declaration. Read tests seed each record
 * with non-default values. That shows which fields reset to defaults when an element is missing,
 * which lists are appended to, and that a malformed body leaves the record untouched.
 */
#include "XMLTestSupport.h"

#include <cstdint>

#include "protocol/MessageAssembly.h"
#include "protocol/MessageHeader.h"
#include "protocol/NotificationMessages.h"
#include "protocol/PushMessages.h"

using xmltest::Body;
using xmltest::kDeclaration;

namespace {

// The message type and last argument are the same for every record. Only the bytes after
// kMessageHeaderSize are compared, so they do not affect any expectation.
template <class T>
std::string RequestBody(const T& record)
{
    CXMLCreator creator("12345-PE");
    const std::vector<char> message = PrepareRequestBuffer(creator, record, ePendingTaskIntent, 3);
    return std::string(message.begin() + kMessageHeaderSize, message.end());
}

class PushMessages : public xmltest::LogCapture {};

} // namespace

TEST_F(PushMessages, FileOfferCarriesASizeBeyond32Bits)
{
    // 5368709120 is above 4294967296, so a size held in 32 bits would wrap. The wide name comes
    // out as UTF-8, with '&' and '"' escaped.
    EXPECT_EQ(RequestBody(CPendingFileIntentRequest{L"Pics/\u00e9t\u00e9.jpg", 5368709120ULL}),
              kDeclaration + "<Root><PendingFileIntent name=\"Pics/\xC3\xA9t\xC3\xA9.jpg\" size=\"5368709120\"/></Root>");
    EXPECT_EQ(RequestBody(CPendingFileIntentRequest{L"a&\"b", UINT64_MAX}),
              kDeclaration + "<Root><PendingFileIntent name=\"a&amp;&quot;b\" size=\"18446744073709551615\"/></Root>");
}

TEST_F(PushMessages, TaskOfferWritesTheFolderFlagAsAWord)
{
    struct Case {
        CPendingTaskIntentRequest record;
        std::string element;
    };
    // hasFolder is written as the word true or false, not as a digit.
    const Case cases[] = {
        {{2, 5368709120ULL, true}, "<PendingTaskIntent count=\"2\" size=\"5368709120\" hasFolder=\"true\"/>"},
        {{1, 0, false}, "<PendingTaskIntent count=\"1\" size=\"0\" hasFolder=\"false\"/>"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RequestBody(c.record), kDeclaration + "<Root>" + c.element + "</Root>");
}

TEST_F(PushMessages, NothingPendingIsTheDeclarationAlone)
{
    EXPECT_EQ(RequestBody(StandardResponseOnly()), kDeclaration);
}

TEST_F(PushMessages, AnswerToAFileOfferTakesDefaultsForMissingElements)
{
    struct Case {
        std::string body;
        std::uint64_t lrb;
        int code;
    };
    // A missing element reads as 0 rather than keeping the 99 and 55 seeded below. "-1" is not an
    // unsigned number and "x" is not an integer, so both also read as 0.
    const Case cases[] = {
        {"<Root><PendingIntentResp lrb=\"5368709120\"/><StandardResponse code=\"1006\"/></Root>", 5368709120ULL, 1006},
        {"<Root><StandardResponse code=\"7\"/></Root>", 0, 7},
        {"<Root><PendingIntentResp lrb=\"12\"/></Root>", 12, 0},
        {"<Root/>", 0, 0},
        {"", 0, 0},
        {"<Root><PendingIntentResp lrb=\"-1\"/><StandardResponse code=\"x\"/></Root>", 0, 0},
    };
    for (const Case& c : cases) {
        CPendingIntentResponse answer{99};
        StandardResponse status(55);
        ASSERT_TRUE(ParseRecord(Body(kDeclaration + c.body), answer, status)) << c.body;
        EXPECT_EQ(answer.m_llLastReceivedByte, c.lrb) << c.body;
        EXPECT_EQ(status.m_nCode, c.code) << c.body;
    }

    // An unclosed Root makes ParseRecord return false, and neither record changes.
    CPendingIntentResponse untouched{99};
    StandardResponse status(55);
    EXPECT_FALSE(ParseRecord(Body("<Root><PendingIntentResp lrb=\"1\"></Root>"), untouched, status));
    EXPECT_EQ(untouched.m_llLastReceivedByte, 99u);
    EXPECT_EQ(status.m_nCode, 55);
}

TEST_F(PushMessages, NotificationRecordsRoundTrip)
{
    EXPECT_EQ(RequestBody(CStateInfo{4}), kDeclaration + "<Root><StateInfo state=\"4\"/></Root>");
    CStateInfo state{9};
    ASSERT_TRUE(ParseRecord(Body(RequestBody(CStateInfo{5})), state));
    EXPECT_EQ(state.m_nState, 5);
    // An empty Root resets the state to 0 instead of keeping 5.
    ASSERT_TRUE(ParseRecord(Body("<Root/>"), state));
    EXPECT_EQ(state.m_nState, 0);

    const CNewFromDeviceInfo info{3, L"Ph\u00f6ne", L"/media/x"};
    EXPECT_EQ(RequestBody(info),
              kDeclaration + "<Root><NewFromDeviceInfo number=\"3\" name=\"Ph\xC3\xB6ne\" path=\"/media/x\"/></Root>");
    CNewFromDeviceInfo read{1, L"a", L"b"};
    ASSERT_TRUE(ParseRecord(Body(RequestBody(info)), read));
    EXPECT_EQ(read.m_nNumber, 3);
    EXPECT_EQ(read.m_wstrName, L"Ph\u00f6ne");
    EXPECT_EQ(read.m_wstrPath, L"/media/x");
    ASSERT_TRUE(ParseRecord(Body("<Root/>"), read));
    EXPECT_EQ(read.m_nNumber, 0);
    EXPECT_EQ(read.m_wstrName, L"");
    EXPECT_EQ(read.m_wstrPath, L"");
}

TEST_F(PushMessages, MessageRecordWithAndWithoutParameters)
{
    EXPECT_EQ(RequestBody(CStringMsgInfo{L"STR_PENDING_FILE_FAILED", {}}),
              kDeclaration + "<Root><MsgInfo id=\"STR_PENDING_FILE_FAILED\"/></Root>");
    EXPECT_EQ(RequestBody(CStringMsgInfo{L"id", {L"", L"Phone"}}),
              kDeclaration + "<Root><MsgInfo id=\"id\"><Param value=\"\"/><Param value=\"Phone\"/></MsgInfo></Root>");

    // Reading appends to the existing list, so "kept" stays in front. The id is replaced, Other is
    // skipped, and a Param without value adds an empty string. The second MsgInfo is never read.
    CStringMsgInfo read{L"old", {L"kept"}};
    ASSERT_TRUE(ParseRecord(Body("<Root><MsgInfo id=\"x\"><Param value=\"1\"/><Other value=\"no\"/><Param/>"
                                 "</MsgInfo><MsgInfo><Param value=\"second\"/></MsgInfo></Root>"),
                            read));
    EXPECT_EQ(read.m_wstrId, L"x");
    EXPECT_EQ(read.m_vecParams, (std::vector<std::wstring>{L"kept", L"1", L""}));
}

TEST_F(PushMessages, FailureRecordWithAndWithoutCodes)
{
    // With no error codes the element is self-closed; each code becomes its own Error child.
    EXPECT_EQ(RequestBody(CPendingFailedFinish{{}, L"Phone", 3, 0}),
              kDeclaration + "<Root><PendingFailedFinish deviceName=\"Phone\" filesCnt=\"3\" errFilesCnt=\"0\"/></Root>");
    const CPendingFailedFinish failed{{1003, 1004}, L"Phone", 3, 2};
    EXPECT_EQ(RequestBody(failed),
              kDeclaration + "<Root><PendingFailedFinish deviceName=\"Phone\" filesCnt=\"3\" errFilesCnt=\"2\">"
                             "<Error errorCode=\"1003\"/><Error errorCode=\"1004\"/></PendingFailedFinish></Root>");

    // Parsed codes are appended after the 1 already present, while the scalar fields are
    // overwritten.
    CPendingFailedFinish read{{1}, L"x", 9, 9};
    ASSERT_TRUE(ParseRecord(Body(RequestBody(failed)), read));
    EXPECT_EQ(read.m_vecErrors, (std::vector<int>{1, 1003, 1004}));
    EXPECT_EQ(read.m_wstrDeviceName, L"Phone");
    EXPECT_EQ(read.m_nFilesCnt, 3);
    EXPECT_EQ(read.m_nErrFilesCnt, 2);

    // An Error without errorCode adds 0, an element of another name is skipped, and missing
    // attributes reset the other fields.
    CPendingFailedFinish bare{{}, L"x", 9, 9};
    ASSERT_TRUE(ParseRecord(Body("<Root><PendingFailedFinish><Error/><Skip errorCode=\"5\"/></PendingFailedFinish></Root>"),
                            bare));
    EXPECT_EQ(bare.m_vecErrors, (std::vector<int>{0}));
    EXPECT_EQ(bare.m_wstrDeviceName, L"");
    EXPECT_EQ(bare.m_nFilesCnt, 0);
    EXPECT_EQ(bare.m_nErrFilesCnt, 0);
    EXPECT_FALSE(ParseRecord(Body("<Root><PendingFailedFinish>"), bare));
}
