/*
 * Drives the receive and send buffers over real Unix socket pairs. On the receive side, framed
 * messages (a 16-byte header, then the body) are fed whole or in pieces, and DoWork steps the
 * buffer until it reports done, more or error; the checks cover the parsed command, request id,
 * body, size limits and log lines. PrepareBuffer resets the buffer between messages, and
 * PrepareForHardWork with DoHardWork passes a raw payload through a bounded chunk area. On the
 * send side, SendBuffer runs against readers that take everything, read slowly, stop reading or
 * are gone.
 */
#include "FrameTestSupport.h"

#include <atomic>
#include <poll.h>
#include <random>
#include <thread>

#include "protocol/DataBuffer.h"
#include "protocol/MessageHeader.h"
#include "protocol/PinMask.h"

using frametest::BackgroundWriter;
using frametest::Frame;
using frametest::SocketPair;
using frametest::WriteAll;

namespace {

const std::string kDeclaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";

// One receive step once the socket is readable; -1 when nothing arrives within 10 s.
int StepWhenReadable(CReceiveDataBuffer& buffer)
{
    // The 10 s poll turns a message that never completes into a -1 result instead of a blocked
    // test.
    struct pollfd entry = {buffer.m_nSocket, POLLIN, 0};
    if (poll(&entry, 1, 10000) != 1)
        return -1;
    return buffer.DoWork();
}

// Steps until the message is complete or a step fails; the last result.
int ReceiveMessage(CReceiveDataBuffer& buffer)
{
    int step;
    while ((step = StepWhenReadable(buffer)) == eStepMore) {
    }
    return step;
}

std::string BodyOf(const CReceiveDataBuffer& buffer)
{
    // The size minus one drops the zero byte the buffer appends after a body, so it fits only once
    // a body has been received.
    return std::string(buffer.m_Buffer.data(), buffer.m_Buffer.size() - 1);
}

class ReceiveBufferTest : public frametest::LogCapture {
protected:
    void SetUp() override
    {
        LogCapture::SetUp();
        m_Buffer.m_nSocket = m_Pair.local;
        // Each of the buffer's log lines starts with this prefix, as the expected lines below
        // show.
        m_Buffer.m_strLogPrefix = "12345-SY";
    }
    SocketPair m_Pair;
    CReceiveDataBuffer m_Buffer;
};

} // namespace

TEST_F(ReceiveBufferTest, StartsInHeaderPhase)
{
    // A fresh buffer waits for a 16-byte header: phase 0, 16 bytes to go, none done.
    EXPECT_EQ(16u, m_Buffer.m_Buffer.size());
    EXPECT_EQ(16, m_Buffer.m_llTotal);
    EXPECT_EQ(0, m_Buffer.m_llDone);
    EXPECT_EQ(0, m_Buffer.m_nPhase);
    EXPECT_EQ(eFirstCommand, m_Buffer.m_nCommand);
    EXPECT_EQ(0, m_Buffer.m_nRequestId);
}

TEST_F(ReceiveBufferTest, HeaderInTwoPieces)
{
    const std::vector<char> ping = Frame(ePing, 41, "");
    // Sent as 5 and then 11 bytes, the header still parses, and a message without a body is done
    // as soon as its header is.
    WriteAll(m_Pair.peer, ping.data(), 5);
    EXPECT_EQ(eStepMore, StepWhenReadable(m_Buffer));
    WriteAll(m_Pair.peer, ping.data() + 5, 11);
    EXPECT_EQ(eStepDone, StepWhenReadable(m_Buffer));
    EXPECT_EQ(ePing, m_Buffer.m_nCommand);
    EXPECT_EQ(41, m_Buffer.m_nRequestId);
    EXPECT_EQ(std::vector<char>(ping.begin(), ping.begin() + 16), m_Buffer.m_Buffer);

    // PrepareBuffer returns the buffer to the header phase before the next message.
    m_Buffer.PrepareBuffer();
    const std::vector<char> withBody = Frame(eGetSaves, 42, "abc");
    WriteAll(m_Pair.peer, withBody.data(), 5);
    EXPECT_EQ(eStepMore, StepWhenReadable(m_Buffer));
    WriteAll(m_Pair.peer, withBody.data() + 5, 11);
    // With a body announced, the step after the header returns more and moves to phase 1 for the 3
    // body bytes.
    EXPECT_EQ(eStepMore, StepWhenReadable(m_Buffer));
    EXPECT_EQ(1, m_Buffer.m_nPhase);
    WriteAll(m_Pair.peer, withBody.data() + 16, 3);
    EXPECT_EQ(eStepDone, StepWhenReadable(m_Buffer));
    EXPECT_EQ("abc", BodyOf(m_Buffer));
}

TEST_F(ReceiveBufferTest, CommandRangeIsChecked)
{
    struct Case {
        int command;
        int result;
    } cases[] = {{1000, eStepError}, {9999, eStepError}, {0, eStepError}, {9998, eStepDone}, {1001, eStepDone}, {5000, eStepDone}};
    for (const Case& c : cases) {
        // Each case gets its own pair and buffer, so a refused header leaves no bytes or state
        // behind for the next case.
        SocketPair pair;
        CReceiveDataBuffer buffer;
        buffer.m_nSocket = pair.local;
        buffer.m_strLogPrefix = "P";
        WriteAll(pair.peer, Frame(c.command, 1, ""));
        EXPECT_EQ(c.result, StepWhenReadable(buffer)) << c.command;
        EXPECT_EQ(c.result == eStepError, LogHas("P Wrong command received: " + std::to_string(c.command) + "\n"))
            << c.command;
    }
}

TEST_F(ReceiveBufferTest, NegativeLengthIsRefusedBeforeTheCommandWithoutALine)
{
    std::vector<char> bytes = Frame(1, 1, "");
    // Setting the first four bytes to 0xFF makes the announced length negative. Command 1 would
    // itself be refused with a log line, so the empty log shows that the length is checked first.
    bytes[0] = bytes[1] = bytes[2] = bytes[3] = static_cast<char>(0xFF);
    WriteAll(m_Pair.peer, bytes);
    EXPECT_EQ(eStepError, StepWhenReadable(m_Buffer));
    EXPECT_EQ("", LogText());
}

TEST_F(ReceiveBufferTest, BodyIsFollowedByAZeroByteAndLogged)
{
    WriteAll(m_Pair.peer, Frame(eGetSaves, 3, "0123456789"));
    EXPECT_EQ(eStepDone, ReceiveMessage(m_Buffer));
    ASSERT_EQ(11u, m_Buffer.m_Buffer.size());
    EXPECT_EQ(0, m_Buffer.m_Buffer[10]);
    EXPECT_EQ("0123456789", BodyOf(m_Buffer));
    // After the body, m_llTotal holds the body length of 10 and not the header's 16.
    EXPECT_EQ(10, m_Buffer.m_llTotal);
    EXPECT_EQ(std::vector<std::string>{"12345-SY Command Body: 0123456789"}, LogLines());
}

TEST_F(ReceiveBufferTest, DeclarationOnlyBodyLogsEmpty)
{
    WriteAll(m_Pair.peer, Frame(eGetDevices, 3, kDeclaration));
    EXPECT_EQ(eStepDone, ReceiveMessage(m_Buffer));
    // A body holding only the XML declaration is logged as "empty".
    EXPECT_EQ(std::vector<std::string>{"12345-SY Command Body: empty"}, LogLines());
}

TEST_F(ReceiveBufferTest, MessagesSplitAcrossManyReads)
{
    // Three bodies (XML, empty, and 3000 bytes) with commands eSetSaves, eSetSaves + 1 and
    // eSetSaves + 2 and request ids 100 to 102.
    std::vector<std::string> bodies = {kDeclaration + "<Root><Save name=\"a\" value=\"b\"/></Root>", "",
                                       std::string(3000, 'x')};
    std::vector<char> stream;
    for (size_t i = 0; i < bodies.size(); ++i) {
        const std::vector<char> frame = Frame(eSetSaves + static_cast<int>(i), 100 + static_cast<int>(i), bodies[i]);
        stream.insert(stream.end(), frame.begin(), frame.end());
    }
    // The fixed seed 7 makes the cut points the same on every run.
    std::mt19937 random(7);
    size_t sent = 0;
    size_t message = 0;
    int reads = 0;
    while (message < bodies.size()) {
        if (sent < stream.size()) {
            // Each pass writes 1 to 7 more bytes and takes one step; after the last write, the
            // remaining steps use what already waits in the socket.
            const size_t piece = std::min<size_t>(1 + random() % 7, stream.size() - sent);
            WriteAll(m_Pair.peer, stream.data() + sent, piece);
            sent += piece;
        }
        const int step = StepWhenReadable(m_Buffer);
        ++reads;
        ASSERT_NE(eStepError, step);
        ASSERT_NE(-1, step);
        if (step == eStepDone) {
            EXPECT_EQ(eSetSaves + static_cast<int>(message), m_Buffer.m_nCommand);
            EXPECT_EQ(100 + static_cast<int>(message), m_Buffer.m_nRequestId);
            if (bodies[message].empty())
                EXPECT_EQ(16u, m_Buffer.m_Buffer.size());
            else
                EXPECT_EQ(bodies[message], BodyOf(m_Buffer));
            m_Buffer.PrepareBuffer();
            ++message;
        }
    }
    // Over 3000 bytes in pieces of 1 to 7 bytes take hundreds of writes, so the step count shows
    // the messages were built from many small reads.
    EXPECT_GT(reads, 500);
}

TEST_F(ReceiveBufferTest, AStepNeverTakesBytesOfTheNextMessage)
{
    std::vector<char> stream = Frame(eGetSaves, 1, "first");
    const std::vector<char> second = Frame(eSetSaves, 2, "second");
    stream.insert(stream.end(), second.begin(), second.end());
    // Both frames arrive together, so the first message must stop exactly at its own end for the
    // second to parse.
    WriteAll(m_Pair.peer, stream);
    EXPECT_EQ(eStepDone, ReceiveMessage(m_Buffer));
    EXPECT_EQ("first", BodyOf(m_Buffer));
    m_Buffer.PrepareBuffer();
    EXPECT_EQ(eStepDone, ReceiveMessage(m_Buffer));
    EXPECT_EQ("second", BodyOf(m_Buffer));
    EXPECT_EQ(2, m_Buffer.m_nRequestId);
}

TEST_F(ReceiveBufferTest, BodyLimitBeforeAuthorisation)
{
    // Before authorisation the limit is 64 KiB, and a body of exactly 65536 bytes is accepted.
    EXPECT_EQ(64 * 1024, m_Buffer.m_llMaxBodyLength);
    const std::string largest(64 * 1024, 'a');
    // The frame may exceed what the socket buffers hold, so it is written from another thread
    // while this one reads; Join shuts the socket down first if the read did not finish.
    BackgroundWriter writer(m_Pair.peer, Frame(eAuthorise, 1, largest));
    const int step = ReceiveMessage(m_Buffer);
    writer.Join(step == eStepDone);
    EXPECT_EQ(eStepDone, step);
    EXPECT_EQ(largest, BodyOf(m_Buffer));

    m_Buffer.PrepareBuffer();
    std::vector<char> header(16);
    // A header announcing 65537 bytes is refused before any body byte is sent, and the log names
    // both numbers.
    WriteHeader(header.data(), 64 * 1024 + 1, 0, eAuthorise, 2);
    WriteAll(m_Pair.peer, header);
    EXPECT_EQ(eStepError, StepWhenReadable(m_Buffer));
    const std::vector<std::string> lines = LogLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ("12345-SY Announced body too large: 65537. Limit: 65536", lines.back());
}

TEST_F(ReceiveBufferTest, BodyLimitAfterAuthorisation)
{
    // After authorisation the limit becomes kMaxBodyAfterAuthorisation, which the checks below
    // show to be exactly 64 MiB.
    m_Buffer.m_llMaxBodyLength = CReceiveDataBuffer::kMaxBodyAfterAuthorisation;
    const long long largest = 64LL * 1024 * 1024;
    std::string body(static_cast<size_t>(largest), 'b');
    // One byte differs at offset 12345, so the check can see that the body landed in place.
    body[12345] = 'c';
    BackgroundWriter writer(m_Pair.peer, Frame(eCheckMediaFilesList, 1, body));
    const int step = ReceiveMessage(m_Buffer);
    writer.Join(step == eStepDone);
    EXPECT_EQ(eStepDone, step);
    ASSERT_EQ(static_cast<size_t>(largest + 1), m_Buffer.m_Buffer.size());
    EXPECT_EQ('c', m_Buffer.m_Buffer[12345]);
    EXPECT_EQ(0, m_Buffer.m_Buffer.back());

    m_Buffer.PrepareBuffer();
    // After PrepareBuffer the capacity is back within one hard chunk, so the 64 MiB body is not
    // kept between messages.
    EXPECT_LE(m_Buffer.m_Buffer.capacity(), static_cast<size_t>(CReceiveDataBuffer::kHardChunkSize));
    std::vector<char> header(16);
    WriteHeader(header.data(), static_cast<int>(largest + 1), 0, eCheckMediaFilesList, 2);
    WriteAll(m_Pair.peer, header);
    EXPECT_EQ(eStepError, StepWhenReadable(m_Buffer));
    EXPECT_TRUE(LogHas("12345-SY Announced body too large: 67108865. Limit: 67108864\n"));
}

TEST_F(ReceiveBufferTest, BufferGrowsWithTheBytesNotWithTheAnnouncement)
{
    m_Buffer.m_llMaxBodyLength = CReceiveDataBuffer::kMaxBodyAfterAuthorisation;
    std::vector<char> header(16);
    // With 64 MiB announced and 1000 bytes sent, the capacity stays within 256 KiB, so memory
    // follows the bytes received and an announcement alone does not claim the maximum.
    WriteHeader(header.data(), 64 * 1024 * 1024, 0, eCheckMediaFilesList, 1);
    WriteAll(m_Pair.peer, header);
    EXPECT_EQ(eStepMore, StepWhenReadable(m_Buffer));
    const std::string some(1000, 'z');
    WriteAll(m_Pair.peer, some.data(), some.size());
    EXPECT_EQ(eStepMore, StepWhenReadable(m_Buffer));
    EXPECT_EQ(1000, m_Buffer.m_llDone);
    EXPECT_LE(m_Buffer.m_Buffer.capacity(), 256u * 1024);
    // Closing the peer in the middle of the body makes the next step fail.
    m_Pair.ClosePeer();
    EXPECT_EQ(eStepError, StepWhenReadable(m_Buffer));
}

TEST_F(ReceiveBufferTest, PeerClosingBetweenMessages)
{
    m_Pair.ClosePeer();
    EXPECT_EQ(eStepError, StepWhenReadable(m_Buffer));
    // recv returns 0 when the peer has closed, and the log line reports that result.
    EXPECT_EQ(std::vector<std::string>{"12345-SY ::proceedRead error. Recv result: 0"}, LogLines());
}

TEST_F(ReceiveBufferTest, RawPayloadPassesThroughTheChunkArea)
{
    const size_t total = 5 * 1024 * 1024 + 17;
    std::vector<char> payload(total);
    // The values i*131 mod 251 repeat only every 251 bytes, never at a power-of-two distance, so a
    // chunk placed at a wrong offset changes the result.
    for (size_t i = 0; i < total; ++i)
        payload[i] = static_cast<char>(i * 131 % 251);
    BackgroundWriter writer(m_Pair.peer, payload);

    // PrepareForHardWork switches the buffer to reading exactly total raw bytes, with no header.
    m_Buffer.PrepareForHardWork(static_cast<long long>(total));
    std::vector<char> received;
    int steps = 0;
    int step = eStepMore;
    while (step == eStepMore) {
        struct pollfd entry = {m_Pair.local, POLLIN, 0};
        ASSERT_EQ(1, poll(&entry, 1, 10000));
        int chunk = 0;
        // Each DoHardWork call reports in chunk how many bytes it placed at HardChunk, between 1
        // and kHardChunkSize, and they are copied out before the next call.
        step = m_Buffer.DoHardWork(chunk);
        ASSERT_GT(chunk, 0);
        ASSERT_LE(chunk, CReceiveDataBuffer::kHardChunkSize);
        received.insert(received.end(), m_Buffer.HardChunk(), m_Buffer.HardChunk() + chunk);
        ++steps;
    }
    writer.Join(step == eStepDone);
    EXPECT_EQ(eStepDone, step);
    EXPECT_GE(steps, 3);
    EXPECT_EQ(payload, received);
}

TEST_F(ReceiveBufferTest, RawPayloadCutShort)
{
    WriteAll(m_Pair.peer, std::vector<char>(100, 'q'));
    m_Pair.ClosePeer();
    // The 100 bytes arrive before the close, so the first step returns them with more; the second
    // step meets the close and reports an error with a chunk of 0.
    m_Buffer.PrepareForHardWork(1000);
    int chunk = 0;
    EXPECT_EQ(eStepMore, m_Buffer.DoHardWork(chunk));
    EXPECT_EQ(100, chunk);
    EXPECT_EQ(eStepError, m_Buffer.DoHardWork(chunk));
    EXPECT_EQ(0, chunk);
    EXPECT_TRUE(LogHas("12345-SY DoHardWork() error. Recv result: 0\n"));
}

TEST_F(ReceiveBufferTest, AuthorisationPinNeverReachesTheLog)
{
    // The pin appears double-quoted, single-quoted with blanks, as character references,
    // unterminated and unquoted; none of these forms may reach the log.
    const std::string bodies[] = {
        kDeclaration + "<Root><Device name=\"phone\" mac=\"aa\"/><AuthData pin=\"4821\"/></Root>",
        kDeclaration + "<Root><AuthData pin = '4821'/></Root>",
        "<Root><AuthData pin=\"&#52;&#x38;21\"/></Root>",
        "<Root><AuthData pin=\"4821",
        "<Root><AuthData pin=4821></Root>",
    };
    for (const std::string& body : bodies) {
        SocketPair pair;
        CReceiveDataBuffer buffer;
        buffer.m_nSocket = pair.local;
        WriteAll(pair.peer, Frame(eAuthorise, 1, body));
        EXPECT_EQ(eStepDone, ReceiveMessage(buffer));
        // Masking touches only the log line; the buffer keeps the body as received.
        EXPECT_EQ(body, BodyOf(buffer)) << "the handler gets the body unmasked";
    }
    const std::string log = LogText();
    EXPECT_EQ(std::string::npos, log.find("4821")) << log;
    EXPECT_EQ(std::string::npos, log.find("&#52;")) << log;
    // The first body shows the masked form: four asterisks in place of the pin and the rest
    // unchanged.
    EXPECT_NE(std::string::npos, log.find("<Device name=\"phone\" mac=\"aa\"/><AuthData pin=\"****\"/>")) << log;
}

TEST_F(ReceiveBufferTest, ALongBodyIsLoggedAsItsMaskedWholeBoundedWouldBe)
{
    // Pins near the end of what the line carries, and one long value across it.
    std::vector<std::string> bodies;
    for (const size_t at : {1000u, 1016u, 1020u, 1023u, 1030u}) {
        std::string body = kDeclaration + "<Root><Pad v=\"" + std::string(at, 'x') + "\"/><AuthData pin=\"4821\"/>";
        body += "<Tail v=\"" + std::string(5000, 'y') + "\"/></Root>";
        bodies.push_back(body);
    }
    bodies.push_back(kDeclaration + "<Root><AuthData pin=\"" + std::string(3000, '7') + "\"/></Root>");
    for (const std::string& body : bodies) {
        SocketPair pair;
        CReceiveDataBuffer buffer;
        buffer.m_strLogPrefix = "P";
        buffer.m_nSocket = pair.local;
        std::thread writer([&] { WriteAll(pair.peer, Frame(eAuthorise, 1, body)); });
        EXPECT_EQ(eStepDone, ReceiveMessage(buffer));
        writer.join();
        // The expected line comes from the whole body, trimmed and masked first and only then
        // bounded, so a pin cut by the bound never shows in part.
        std::string masked = CKRLog::TrimXMLHeader(body);
        MaskPinInBody(masked);
        EXPECT_TRUE(LogHas("P Command Body: " + CKRLog::BoundedPeerText(masked, body.size()) + "\n"));
    }
    EXPECT_EQ(std::string::npos, LogText().find("4821"));
}

namespace {

class SendBufferTest : public frametest::LogCapture {
protected:
    void SetUp() override
    {
        LogCapture::SetUp();
        m_Buffer.m_nSocket = m_Pair.local;
        m_Buffer.m_strLogPrefix = "54321-PE";
    }
    // Shrinks both socket buffers so that a peer that stops reading blocks the sender soon.
    void ShrinkSocketBuffers()
    {
        int size = 4096;
        setsockopt(m_Pair.local, SOL_SOCKET, SO_SNDBUF, &size, sizeof(size));
        setsockopt(m_Pair.peer, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
    }
    SocketPair m_Pair;
    CSendDataBuffer m_Buffer;
};

std::vector<char> Pattern(size_t size)
{
    std::vector<char> bytes(size);
    // Values 0 to 252 repeating, so dropped or reordered bytes show in the comparison.
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(i % 253);
    return bytes;
}

} // namespace

TEST_F(SendBufferTest, SendsEveryByte)
{
    // The default send timeout is 15000 ms.
    EXPECT_EQ(15000, m_Buffer.m_nSendTimeoutMs);
    const std::vector<char> bytes = Pattern(3 * 1024 * 1024);
    std::vector<char> received;
    // A reader thread drains the peer while the 3 MiB send is under way.
    std::thread reader([&] {
        char chunk[65536];
        while (received.size() < bytes.size()) {
            const ssize_t n = recv(m_Pair.peer, chunk, sizeof(chunk), 0);
            if (n <= 0)
                break;
            received.insert(received.end(), chunk, chunk + n);
        }
    });
    EXPECT_TRUE(m_Buffer.SendBuffer(bytes));
    // The reader sees the end of the stream even when the send stopped short.
    shutdown(m_Pair.local, SHUT_WR);
    reader.join();
    EXPECT_EQ(bytes, received);
    // m_llTotal and m_llDone are equal once every byte has gone.
    EXPECT_EQ(m_Buffer.m_llTotal, m_Buffer.m_llDone);
}

TEST_F(SendBufferTest, EmptyVectorIsNotReportedAsSent)
{
    EXPECT_FALSE(m_Buffer.SendBuffer({}));
    char byte;
    // recv with MSG_DONTWAIT returning -1 shows that no byte reached the peer.
    EXPECT_EQ(-1, recv(m_Pair.peer, &byte, 1, MSG_DONTWAIT));
}

TEST_F(SendBufferTest, PeerThatStopsReadingEndsTheSend)
{
    ShrinkSocketBuffers();
    // With nobody reading and small buffers the send stalls, and after 300 ms it gives up; the
    // bounds of 290 ms and 3 s allow for timer slack and a slow machine.
    m_Buffer.m_nSendTimeoutMs = 300;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(m_Buffer.SendBuffer(Pattern(4 * 1024 * 1024)));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(290));
    EXPECT_LT(took, std::chrono::seconds(3));
    // The send stopped short, so m_llDone stays below m_llTotal.
    EXPECT_LT(m_Buffer.m_llDone, m_Buffer.m_llTotal);
    EXPECT_EQ(std::vector<std::string>{"54321-PE DoWork() error. send timeout: 300 ms"}, LogLines());
}

TEST_F(SendBufferTest, SlowReaderKeepsTheSendAlive)
{
    ShrinkSocketBuffers();
    // A reader that takes 40 ms a chunk stays well inside the limit even when a busy machine
    // runs it late, and the whole send lasts about 3 s, well past the limit.
    m_Buffer.m_nSendTimeoutMs = 1000;
    const std::vector<char> bytes = Pattern(512 * 1024);
    std::vector<char> received;
    std::thread reader([&] {
        char chunk[16384];
        while (received.size() < bytes.size()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
            const ssize_t n = recv(m_Pair.peer, chunk, sizeof(chunk), 0);
            if (n <= 0)
                break;
            received.insert(received.end(), chunk, chunk + n);
        }
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(m_Buffer.SendBuffer(bytes));
    const auto took = std::chrono::steady_clock::now() - start;
    shutdown(m_Pair.local, SHUT_WR);
    reader.join();
    EXPECT_EQ(bytes, received);
    EXPECT_GT(took, std::chrono::milliseconds(1000)) << "the whole send outlasts the limit, yet progress continues";
}

TEST_F(SendBufferTest, PeerGoneFailsWithoutEndingTheProcess)
{
    m_Pair.ClosePeer();
    // Sending to a closed peer fails with -1 and a log line, and the process carries on, so no
    // SIGPIPE ends it.
    EXPECT_FALSE(m_Buffer.SendBuffer(Pattern(100)));
    EXPECT_EQ(std::vector<std::string>{"54321-PE DoWork() error. send result: -1"}, LogLines());
}
