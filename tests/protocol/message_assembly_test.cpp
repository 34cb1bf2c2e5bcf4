/*
 * Checks PrepareResponseBuffer and PrepareRequestBuffer, which render a record through an XML
 * creator into a body behind a 16-byte header and log the result under the creator's id. HeaderOf
 * decodes a header with ReadHeader and also reads bytes 4 to 7 big-endian as the random field. The
 * TreeFailure and OtherFailure overloads of CreateNodeData throw when rendered, to show that a
 * failed build yields an empty buffer, one log line and no send.
 */
#include "FrameTestSupport.h"

#include <boost/property_tree/ptree.hpp>
#include <stdexcept>

#include "media/devices/OptionRecords.h"
#include "protocol/DataBuffer.h"
#include "protocol/HandshakeMessages.h"
#include "protocol/MessageAssembly.h"
#include "protocol/MessageHeader.h"

namespace {

// 39 bytes including the newline; a ping request's body is exactly this, so its header announces
// 39.
const std::string kDeclaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";

struct Header {
    long long length = 0;
    int random = 0;
    int command = 0;
    int requestId = 0;
};

Header HeaderOf(const std::vector<char>& message)
{
    Header header;
    ReadHeader(message.data(), header.length, header.command, header.requestId);
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(message.data()) + 4;
    // Assembles bytes 4 to 7 most significant first, the same order in which the command and
    // request id bytes are checked below.
    header.random = static_cast<int>((static_cast<uint32_t>(bytes[0]) << 24) | (bytes[1] << 16) | (bytes[2] << 8) | bytes[3]);
    return header;
}

// Records whose element cannot be written.
struct TreeFailure {};
struct OtherFailure {};

} // namespace

// The exception's message follows "Error" directly in the log line, with no separator, as the
// test's expected prefix shows.
void CreateNodeData(CResponseCreatorServer&, const TreeFailure&)
{
    throw boost::property_tree::ptree_bad_path("no such path", boost::property_tree::ptree::path_type("Root.x"));
}

// Takes the generic exception path, logged as "Some error during XML creation: " plus the message.
void CreateNodeData(CXMLCreator&, const OtherFailure&) { throw std::runtime_error("out of words"); }

namespace {

class AssemblyTest : public frametest::LogCapture {
protected:
    // Its id prefixes every log line these builds produce.
    CResponseCreatorServer m_Creator{"12345-SY"};
};

} // namespace

// The body is the declaration plus the rendered root, and the header length equals the body size.
// The log line shows the root without the declaration.
TEST_F(AssemblyTest, StatusOnlyReply)
{
    const std::vector<char> message = PrepareResponseBuffer(m_Creator, StandardResponseOnly(), StandardResponse(0), 5,
                                                            eStandardResponse);
    const std::string body = kDeclaration + "<Root><StandardResponse code=\"0\" text=\"OK\"/></Root>";
    ASSERT_EQ(16 + body.size(), message.size());
    const Header header = HeaderOf(message);
    EXPECT_EQ(static_cast<long long>(body.size()), header.length);
    EXPECT_GE(header.random, 0);
    EXPECT_EQ(eStandardResponse, header.command);
    EXPECT_EQ(5, header.requestId);
    EXPECT_EQ(body, std::string(message.begin() + 16, message.end()));
    EXPECT_EQ(std::vector<std::string>{"12345-SY Response: <Root><StandardResponse code=\"0\" text=\"OK\"/></Root>"},
              LogLines());
}

// The same creator is reused; the second body holds only its own code 103 and nothing left over
// from the handshake record.
TEST_F(AssemblyTest, CreatorIsClearedBeforeEveryMessage)
{
    HandShakeResponse handshake;
    handshake.m_nVersionMajor = 4;
    PrepareResponseBuffer(m_Creator, handshake, StandardResponse(0), 1, eStandardResponse);
    const std::vector<char> second =
        PrepareResponseBuffer(m_Creator, StandardResponseOnly(), StandardResponse(103), 2, eStandardResponse);
    EXPECT_EQ(kDeclaration + "<Root><StandardResponse code=\"103\" text=\"Storage not found. Please check server "
                             "settings\"/></Root>",
              std::string(second.begin() + 16, second.end()));
}

TEST_F(AssemblyTest, PingRequest)
{
    CXMLCreator creator("12345-SY");
    const std::vector<char> message = PrepareRequestBuffer(creator, StandardResponseOnly(), ePing, 8);
    EXPECT_EQ(kDeclaration, std::string(message.begin() + 16, message.end()));
    const Header header = HeaderOf(message);
    EXPECT_EQ(39, header.length);
    EXPECT_EQ(ePing, header.command);
    EXPECT_EQ(8, header.requestId);
    const std::vector<std::string> expected = {"12345-SY Request Command: ePing", "12345-SY Request Body: empty"};
    EXPECT_EQ(expected, LogLines());
}

// The command is read from bytes 8 to 11 and the request id from bytes 12 to 15, most significant
// first; id 12 gives byte 14 = 0 and byte 15 = 12.
TEST_F(AssemblyTest, RequestTakesCommandBeforeRequestId)
{
    CXMLCreator creator("12345-PE");
    CDataServiceOptions options;
    const std::vector<char> message = PrepareRequestBuffer(creator, options, ePendingFileIntent, 12);
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(message.data());
    EXPECT_EQ(0x07, bytes[10]);
    EXPECT_EQ(0xD9, bytes[11]);
    EXPECT_EQ(12, bytes[15]);
    EXPECT_EQ(0, bytes[14]);
    const std::vector<std::string> expected = {"12345-PE Request Command: ePendingFileIntent",
                                               "12345-PE Request Body: <Root><Options enable=\"1\"/></Root>"};
    EXPECT_EQ(expected, LogLines());

    const std::vector<char> reply =
        PrepareResponseBuffer(m_Creator, StandardResponseOnly(), StandardResponse(0), 12, eStandardResponse);
    const Header header = HeaderOf(reply);
    EXPECT_EQ(eStandardResponse, header.command);
    EXPECT_EQ(12, header.requestId);
}

// Repeats up to five times when the clock ticks between the two builds, since only builds within
// one second must share their random value.
TEST_F(AssemblyTest, MessagesOfOneSecondShareTheirRandomValue)
{
    for (int attempt = 0; attempt < 5; ++attempt) {
        const time_t before = time(nullptr);
        const Header a = HeaderOf(PrepareResponseBuffer(m_Creator, StandardResponseOnly(), StandardResponse(0), 1, 3000));
        const Header b = HeaderOf(PrepareResponseBuffer(m_Creator, StandardResponseOnly(), StandardResponse(1), 2, 3000));
        if (time(nullptr) != before)
            continue;
        EXPECT_EQ(a.random, b.random);
        return;
    }
    FAIL() << "never built two messages within one second";
}

// Both failure kinds return an empty buffer and add exactly one line, with no Response or Request
// line. SendBuffer then reports the empty buffer as not sent.
TEST_F(AssemblyTest, FailedBuildIsEmptyLoggedOnceAndNeverSent)
{
    EXPECT_TRUE(PrepareResponseBuffer(m_Creator, TreeFailure(), StandardResponse(0), 1, eStandardResponse).empty());
    std::vector<std::string> lines = LogLines();
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ(0u, lines[0].find("12345-SY Can't translate property_tree to XML! Errorno such path"));

    CXMLCreator creator("12345-PE");
    EXPECT_TRUE(PrepareRequestBuffer(creator, OtherFailure(), ePendingTaskIntent, 1).empty());
    lines = LogLines();
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ("12345-PE Some error during XML creation: out of words", lines[1]);
    EXPECT_FALSE(LogHas(" Response: "));
    EXPECT_FALSE(LogHas(" Request Command: "));

    frametest::SocketPair pair;
    CSendDataBuffer send;
    send.m_nSocket = pair.local;
    EXPECT_FALSE(send.SendBuffer(PrepareResponseBuffer(m_Creator, TreeFailure(), StandardResponse(0), 1, 3000)))
        << "a message that could not be built is not reported as sent";
}
