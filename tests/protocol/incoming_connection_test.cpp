/*
 * Exercises CIncomingConnection and CIncomingConnectionPool over socket pairs and loopback TCP
 * sockets. TestConnection replaces the request handler: it answers each message with the decimal
 * length of its body and records what it saw into an Observed record, which outlives connections
 * that delete themselves. Tests write framed messages to the peer end, read replies with
 * ReadFrame, and check closes, time-outs, body limits and log lines filtered by connection id.
 * Pool tests fill pools to capacity and check which connection, if any, loses its slot to a
 * newcomer, judged by peer address, authorisation, busyness and accept time. The fixtures wait in
 * TearDown for their pools to empty, so each test must let its connections end.
 */
#include "FrameTestSupport.h"

#include <arpa/inet.h>
#include <atomic>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <set>
#include <sys/resource.h>
#include <thread>

#include "protocol/IncomingConnection.h"
#include "protocol/IncomingConnectionPool.h"
#include "protocol/MessageHeader.h"

using frametest::BackgroundWriter;
using frametest::Frame;
using frametest::SocketPair;
using frametest::WaitFor;
using frametest::WriteAll;
using namespace std::chrono_literals;

namespace {

// What the connections of one test saw, kept outside them since they destroy themselves.
struct Observed {
    // Guards messages only; the atomic counters below are read and written without it.
    std::mutex mutex;
    // Command and body of each handled message, in handling order across every connection of the
    // test.
    std::vector<std::pair<int, std::string>> messages;
    // Raised by ~TestConnection, so a test can count connections that have ended, including ones
    // the pool deleted.
    std::atomic<int> destroyed{0};
    // Raised only while no message has been recorded yet, so in practice just the first handler
    // call of a test decides it.
    std::atomic<int> detachedThreads{0};
    // Counts eGetMediaFile replies whose SendBuffer returned false, such as when the 300 ms send
    // limit runs out.
    std::atomic<int> failedSends{0};
    // Messages of this command wait in their handler until it is set back to 0 (at most 10 s);
    // holding counts those waiting.
    std::atomic<int> heldCommand{0};
    std::atomic<int> holding{0};

    // Takes the lock so the size is not read while a handler thread appends.
    size_t Count()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return messages.size();
    }
};

// Answers every message with an echo; eHandShakeRequest moves it to the authorisation stage,
// eAuthorise to the command stage, eStartStop ends it, eGetMediaFile sends a reply far larger
// than any socket buffer.
class TestConnection : public CIncomingConnection {
public:
    // The suffix is appended to the generated id, giving five digits plus the suffix (8 characters
    // with "-SY"). Both buffers take the full id as log prefix, which is what LinesOf filters on.
    // The 300 ms send limit bounds how long a peer that stops reading can block a handler;
    // PeerThatStopsReadingCannotHoldTheConnection expects it in the log.
    TestConnection(CIncomingConnectionPool* pool, Observed& observed, int timeoutSeconds,
                   const std::string& suffix = "-SY")
        : CIncomingConnection(pool), m_Observed(observed), m_nTimeout(timeoutSeconds)
    {
        m_strConnectionId += suffix;
        m_RecvBuffer.m_strLogPrefix = m_strConnectionId;
        m_SendBuffer.m_strLogPrefix = m_strConnectionId;
        m_SendBuffer.m_nSendTimeoutMs = 300;
    }
    ~TestConnection() override { ++m_Observed.destroyed; }

    // A timeout of zero or less falls back to the base value, which the ConnectionId test shows to
    // be 15 seconds.
    int GetSocketTimeoutSeconds() override
    {
        return m_nTimeout > 0 ? m_nTimeout : CIncomingConnection::GetSocketTimeoutSeconds();
    }

    // Returning false ends the connection; returning true keeps it reading the next message.
    bool HandleRequest() override
    {
        pthread_attr_t attr;
        int state = PTHREAD_CREATE_JOINABLE;
        // pthread_getattr_np is a GNU extension; if it fails, state stays joinable and the thread
        // is not counted as detached.
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
            pthread_attr_getdetachstate(&attr, &state);
            pthread_attr_destroy(&attr);
        }
        if (state == PTHREAD_CREATE_DETACHED && m_Observed.Count() == 0)
            ++m_Observed.detachedThreads;

        const int command = m_RecvBuffer.m_nCommand;
        m_nRequestId = m_RecvBuffer.m_nRequestId;
        // A body is taken only when one was announced and the buffer is in phase 1; the buffer's
        // final byte is left out. With "<Root/>" the body is 7 bytes, so the reply carries "7".
        const std::string body = m_RecvBuffer.m_llTotal > 0 && m_RecvBuffer.m_nPhase == 1
                                     ? std::string(m_RecvBuffer.m_Buffer.data(), m_RecvBuffer.m_Buffer.size() - 1)
                                     : std::string();
        {
            std::lock_guard<std::mutex> lock(m_Observed.mutex);
            m_Observed.messages.emplace_back(command, body);
        }
        // Lets a test hold handlers of one command mid-call, to see how the pool treats busy
        // connections.
        if (command == m_Observed.heldCommand) {
            ++m_Observed.holding;
            // WaitFor gives up after 10 s, so a hold left set only delays the handler rather than
            // blocking it for good.
            WaitFor([&] { return command != m_Observed.heldCommand; }, 10s);
            --m_Observed.holding;
        }
        // Refusing here ends the connection without an error line; only "CLIENT DISCONNECTED" is
        // logged.
        if (command == eStartStop)
            return false;
        // The handshake moves stage 0 to 1 only; a repeated handshake in a later stage leaves it
        // alone.
        if (command == eHandShakeRequest && m_nStage == 0)
            m_nStage = 1;
        // After this, the tests show the body limit rising from 64 KiB to 64 MiB and the
        // connection no longer giving up its pool slot.
        if (command == eAuthorise)
            EnterCommandStage();
        if (command == eGetMediaFile) {
            // 8 MiB is far beyond a 4096-byte send buffer, so a peer that does not read makes this
            // send block until the 300 ms limit.
            const bool sent = m_SendBuffer.SendBuffer(std::vector<char>(8 * 1024 * 1024, 'x'));
            if (!sent)
                ++m_Observed.failedSends;
            return sent;
        }
        // The reply body is the decimal size of the request body; a 65536-byte body gives "65536".
        return m_SendBuffer.SendBuffer(Frame(eStandardResponse, m_nRequestId, std::to_string(body.size())));
    }
    // No handshake work is done; the base class proceeds as if it succeeded.
    bool ProceedHandshake() override { return true; }

    const std::string& Id() { return GetConnectionInfo(); }
    int Stage() const { return m_nStage; }

private:
    Observed& m_Observed;
    int m_nTimeout;
};

// Reads one framed message from fd; false when none arrives in time.
bool ReadFrame(int fd, int& command, int& requestId, std::string& body, int timeoutMs = 3000)
{
    // A header is 16 bytes; length stays -1 until all of it has arrived and been decoded.
    std::vector<char> bytes;
    long long length = -1;
    // Loops until the header plus the announced body are in hand, polling before each read so a
    // silent peer yields false after timeoutMs.
    while (length < 0 || static_cast<long long>(bytes.size()) < 16 + length) {
        struct pollfd entry = {fd, POLLIN, 0};
        if (poll(&entry, 1, timeoutMs) != 1)
            return false;
        char chunk[4096];
        // Asks for no more than the rest of this frame. For example, with a 7-byte body it stops
        // at 23 bytes, so the next frame stays in the socket for the following call.
        const size_t want = length < 0 ? 16 - bytes.size() : static_cast<size_t>(16 + length) - bytes.size();
        const ssize_t n = recv(fd, chunk, std::min(want, sizeof(chunk)), 0);
        // Zero means the peer closed and a negative value is an error; in both cases no frame is
        // returned.
        if (n <= 0)
            return false;
        bytes.insert(bytes.end(), chunk, chunk + n);
        // The header is decoded exactly once, when its 16th byte arrives, and that sets the target
        // length.
        if (length < 0 && bytes.size() == 16)
            ReadHeader(bytes.data(), length, command, requestId);
    }
    body.assign(bytes.begin() + 16, bytes.end());
    return true;
}

// True when the peer end sees the connection closed within the limit.
bool PeerSeesClose(int fd, int timeoutMs)
{
    // Polls in 50 ms steps until the deadline. Data that arrives, such as late replies, is read
    // and dropped; end of stream or any error other than EAGAIN counts as closed.
    char chunk[65536];
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        struct pollfd entry = {fd, POLLIN, 0};
        if (poll(&entry, 1, 50) == 1) {
            const ssize_t n = recv(fd, chunk, sizeof(chunk), MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN))
                return true;
        }
    }
    return false;
}

// Captures log output and owns a 15-slot pool that each test admits its connections to.
class ConnectionTest : public frametest::LogCapture {
protected:
    void TearDown() override
    {
        // The 20 s wait covers the default 15 s silence limit, so connections left idle still end
        // before the log capture is torn down.
        EXPECT_TRUE(WaitFor([&] { return m_Pool.isEmpty(); }, 20s));
        LogCapture::TearDown();
    }

    // Admits a connection over a socket pair; the test keeps the peer end.
    TestConnection* Admit(SocketPair& pair, int timeoutSeconds = 1, const std::string& suffix = "-SY")
    {
        // The connection is heap-allocated and is not deleted here; once admitted, it is ended and
        // destroyed through the pool.
        TestConnection* connection = new TestConnection(&m_Pool, m_Observed, timeoutSeconds, suffix);
        // The pool takes over the local descriptor; the test keeps the peer end to talk to the
        // connection.
        EXPECT_TRUE(m_Pool.addConnection(pair.local, connection));
        // Only the last admitted id is kept, so tests that admit two connections copy it after
        // each Admit.
        m_strId = connection->Id();
        // Marks the local end as handed over, so the pair no longer refers to it.
        pair.local = -1;
        return connection;
    }
    // Returns the log lines that begin with the id, with the id stripped, so expected lines start
    // with a space.
    std::vector<std::string> LinesOf(const std::string& id)
    {
        std::vector<std::string> lines;
        for (const std::string& line : LogLines())
            if (line.compare(0, id.size(), id) == 0)
                lines.push_back(line.substr(id.size()));
        return lines;
    }

    Observed m_Observed;
    CIncomingConnectionPool m_Pool{15};
    std::string m_strId;
};

} // namespace

// An id is five digits without a leading zero followed by the suffix. The default socket and hard
// transfer timeouts are both 15 seconds, and a new connection starts in stage 0, not terminating.
TEST(ConnectionId, FiveDigitsWithoutALeadingZero)
{
    Observed observed;
    CIncomingConnectionPool pool(1);
    TestConnection connection(&pool, observed, 1);
    const std::string id = connection.Id();
    ASSERT_EQ(8u, id.size());
    EXPECT_NE('0', id[0]);
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(isdigit(static_cast<unsigned char>(id[i])));
    EXPECT_EQ("-SY", id.substr(5));
    EXPECT_EQ(0, connection.Stage());
    EXPECT_FALSE(connection.GetIsTerminating());
    EXPECT_EQ(15, connection.CIncomingConnection::GetSocketTimeoutSeconds());
    EXPECT_EQ(15, connection.GetHardTransferTimeoutSeconds());
}

// Ids come from 200 constructions in a row and 4 threads calling NextConnectionId 100 times each;
// 600 distinct values means no two collide, even across threads.
TEST(ConnectionId, NoTwoConnectionsShareOneEvenWithinASecond)
{
    Observed observed;
    CIncomingConnectionPool pool(1);
    std::set<std::string> ids;
    for (int i = 0; i < 200; ++i)
        ids.insert(TestConnection(&pool, observed, 1).Id());
    std::vector<std::thread> threads;
    std::mutex mutex;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 100; ++i) {
                const std::string id = CIncomingConnection::NextConnectionId();
                std::lock_guard<std::mutex> lock(mutex);
                ids.insert(id);
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(ids.size(), 600u);
}

// A 7-byte handshake body gets "7" back with the same request id, and an empty ping gets "0".
TEST_F(ConnectionTest, HandlesMessagesUntilThePeerCloses)
{
    SocketPair pair;
    Admit(pair);
    EXPECT_FALSE(m_Pool.isEmpty());
    WriteAll(pair.peer, Frame(eHandShakeRequest, 9, "<Root/>"));
    int command = 0, requestId = 0;
    std::string body;
    ASSERT_TRUE(ReadFrame(pair.peer, command, requestId, body));
    EXPECT_EQ(eStandardResponse, command);
    EXPECT_EQ(9, requestId);
    EXPECT_EQ("7", body);
    WriteAll(pair.peer, Frame(ePing, 10, ""));
    ASSERT_TRUE(ReadFrame(pair.peer, command, requestId, body));
    EXPECT_EQ("0", body);

    pair.ClosePeer();
    ASSERT_TRUE(WaitFor([&] { return m_Pool.isEmpty(); }, 3s));
    EXPECT_EQ(1, m_Observed.destroyed);
    // Only the first handler call checks its thread, so exactly 1 is expected.
    EXPECT_EQ(1, m_Observed.detachedThreads) << "connection threads are detached";
    // The body of each message is logged, then the read of 0 bytes after the peer closed, then the
    // disconnect line.
    const std::vector<std::string> expected = {" Command Body: <Root/>", " ::proceedRead error. Recv result: 0",
                                               " CLIENT DISCONNECTED"};
    EXPECT_EQ(expected, LinesOf(m_strId));
}

// With a 1 s limit and no traffic, the connection must survive at least about 900 ms and then
// close its end.
TEST_F(ConnectionTest, SilenceEndsTheConnection)
{
    SocketPair pair;
    Admit(pair, 1);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(WaitFor([&] { return m_Pool.isEmpty(); }, 4s));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 900ms);
    EXPECT_TRUE(PeerSeesClose(pair.peer, 1000));
    const std::vector<std::string> expected = {" ::select timeout. Current command: 0. Timeout: 1", " CLIENT DISCONNECTED"};
    EXPECT_EQ(expected, LinesOf(m_strId));
}

// Admitting with 0 selects the default 15 s limit; after one exchange, the pool must still hold
// the connection at 14 s and be empty by 17 s.
TEST_F(ConnectionTest, FifteenSecondsOfSilenceEndTheConnection)
{
    SocketPair pair;
    Admit(pair, 0);
    WriteAll(pair.peer, Frame(eAuthorise, 1, ""));
    int command = 0, requestId = 0;
    std::string body;
    ASSERT_TRUE(ReadFrame(pair.peer, command, requestId, body));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(WaitFor([&] { return m_Pool.isEmpty(); }, 14s));
    ASSERT_TRUE(WaitFor([&] { return m_Pool.isEmpty(); }, 3s));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 14900ms);
    const std::vector<std::string> expected = {" ::select timeout. Current command: 2. Timeout: 15", " CLIENT DISCONNECTED"};
    EXPECT_EQ(expected, LinesOf(m_strId));
}

// eStartStop makes the handler return false; the peer must see the close and only the disconnect
// line is logged.
TEST_F(ConnectionTest, HandlerRefusalEndsTheConnectionQuietly)
{
    SocketPair pair;
    Admit(pair);
    WriteAll(pair.peer, Frame(eStartStop, 3, ""));
    ASSERT_TRUE(WaitFor([&] { return m_Pool.isEmpty(); }, 3s));
    EXPECT_TRUE(PeerSeesClose(pair.peer, 1000));
    EXPECT_EQ(std::vector<std::string>{" CLIENT DISCONNECTED"}, LinesOf(m_strId));
}

// Both connections have 10 s limits, so ending in under 2 s shows that TerminateAll is noticed
// while waiting for data, whatever the id suffix.
TEST_F(ConnectionTest, StopIsSeenWithoutWaitingForTheSilenceLimit)
{
    SocketPair first;
    Admit(first, 10, "-BR");
    const std::string firstId = m_strId;
    SocketPair second;
    Admit(second, 10);
    const std::string secondId = m_strId;

    // Gives both connection threads time to start waiting for input before the stop.
    std::this_thread::sleep_for(200ms);
    const auto start = std::chrono::steady_clock::now();
    m_Pool.TerminateAll();
    ASSERT_TRUE(WaitFor([&] { return m_Pool.isEmpty(); }, 4s));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_EQ(0u, m_Observed.Count());
    const std::vector<std::string> stopped = {" Client is disconnected by 'STOP SERVER' command", " CLIENT DISCONNECTED"};
    EXPECT_EQ(stopped, LinesOf(firstId));
    EXPECT_EQ(stopped, LinesOf(secondId));
}

// Before authorisation, a 65536-byte body is accepted and 65537 is refused from the header alone.
// After eAuthorise, a 1 MiB body is accepted and 64 MiB plus one is refused.
TEST_F(ConnectionTest, BodyLimitsFollowAuthorisation)
{
    SocketPair pair;
    Admit(pair, 3);
    const std::string largest(64 * 1024, 'a');
    // The 64 KiB frame is written from another thread while this one reads the reply, so neither
    // side waits on a full socket buffer.
    BackgroundWriter writer(pair.peer, Frame(eHandShakeRequest, 1, largest));
    int command = 0, requestId = 0;
    std::string body;
    const bool answered = ReadFrame(pair.peer, command, requestId, body);
    writer.Join(answered);
    ASSERT_TRUE(answered);
    EXPECT_EQ("65536", body);

    // Only a header is sent; the announced size is enough for the connection to refuse and close.
    std::vector<char> header(16);
    WriteHeader(header.data(), 64 * 1024 + 1, 0, eGetDevices, 2);
    WriteAll(pair.peer, header);
    ASSERT_TRUE(WaitFor([&] { return m_Pool.isEmpty(); }, 3s));
    const std::vector<std::string> refused = {" Announced body too large: 65537. Limit: 65536", " CLIENT DISCONNECTED"};
    const std::vector<std::string> lines = LinesOf(m_strId);
    // Three lines: the logged handshake body, then the refusal and the disconnect.
    ASSERT_EQ(3u, lines.size());
    EXPECT_EQ(refused, std::vector<std::string>(lines.begin() + 1, lines.end()));

    SocketPair authorised;
    Admit(authorised, 3);
    WriteAll(authorised.peer, Frame(eAuthorise, 1, ""));
    ASSERT_TRUE(ReadFrame(authorised.peer, command, requestId, body));
    const std::string large(1024 * 1024, 'c');
    BackgroundWriter second(authorised.peer, Frame(eCheckMediaFilesList, 2, large));
    const bool secondAnswered = ReadFrame(authorised.peer, command, requestId, body);
    second.Join(secondAnswered);
    ASSERT_TRUE(secondAnswered);
    EXPECT_EQ("1048576", body);

    WriteHeader(header.data(), 64 * 1024 * 1024 + 1, 0, eCheckMediaFilesList, 3);
    WriteAll(authorised.peer, header);
    ASSERT_TRUE(WaitFor([&] { return m_Pool.isEmpty(); }, 3s));
    EXPECT_TRUE(LogHas(m_strId + " Announced body too large: 67108865. Limit: 67108864\n"));
}

// The local send buffer is shrunk before admission so the 8 MiB reply blocks. The stop must then
// wait only for the 300 ms send limit, ending in under 2 s with one failed send logged.
TEST_F(ConnectionTest, PeerThatStopsReadingCannotHoldTheConnection)
{
    SocketPair pair;
    int size = 4096;
    setsockopt(pair.local, SOL_SOCKET, SO_SNDBUF, &size, sizeof(size));
    Admit(pair, 5);
    WriteAll(pair.peer, Frame(eGetMediaFile, 4, ""));
    ASSERT_TRUE(WaitFor([&] { return m_Observed.Count() == 1; }, 2s));
    m_Pool.TerminateAll();
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(WaitFor([&] { return m_Pool.isEmpty(); }, 3s)) << "stopping waits only for the send limit";
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_EQ(1, m_Observed.failedSends);
    const std::vector<std::string> expected = {" DoWork() error. send timeout: 300 ms", " CLIENT DISCONNECTED"};
    EXPECT_EQ(expected, LinesOf(m_strId));
}

// Moves the connection's descriptor to 1500, above the usual 1024 FD_SETSIZE bound of select(),
// and checks that a full request and reply still work.
TEST_F(ConnectionTest, DescriptorsAbove1024Work)
{
    struct rlimit limit;
    ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &limit));
    // Raises the soft limit to 2000 only when the hard limit allows it; otherwise the test is
    // skipped.
    if (limit.rlim_cur < 2000 && limit.rlim_max >= 2000) {
        limit.rlim_cur = 2000;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
    if (limit.rlim_cur < 2000)
        GTEST_SKIP() << "descriptor limit too low";
    SocketPair pair;
    // dup2 places a copy at 1500; the original is closed and the pair is pointed at the copy.
    ASSERT_EQ(1500, dup2(pair.local, 1500));
    close(pair.local);
    pair.local = 1500;
    Admit(pair);
    WriteAll(pair.peer, Frame(eGetSaves, 5, "<Root/>"));
    int command = 0, requestId = 0;
    std::string body;
    ASSERT_TRUE(ReadFrame(pair.peer, command, requestId, body));
    EXPECT_EQ(5, requestId);
    pair.ClosePeer();
}

// An empty pool reports empty, and TerminateAll on it leaves it so.
TEST(ConnectionPool, NewPoolIsEmptyAndTerminateAllOnItDoesNothing)
{
    CIncomingConnectionPool pool(15);
    EXPECT_TRUE(pool.isEmpty());
    pool.TerminateAll();
    EXPECT_TRUE(pool.isEmpty());
}

// Fills a 15-slot pool with authorised loopback connections, checks that a 16th is refused and
// never started, frees a slot with eStartStop, and fills it again. Leaving the scope must end all
// 15 live connections.
TEST(ConnectionPool, FullPoolRefusesTheNextConnection)
{
    // This test does not use LogCapture, so it points the log at a per-process directory under
    // /tmp and removes it at the end.
    const std::string logDir = "/tmp/korvel-pool-" + std::to_string(getpid());
    ASSERT_EQ(std::system(("mkdir -p " + logDir).c_str()), 0);
    CKRLog::SetLogFileName(logDir + "/test.log");

    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    struct sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)));
    socklen_t length = sizeof(address);
    ASSERT_EQ(0, getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length));
    ASSERT_EQ(0, listen(listener, 32));
    std::vector<int> clients;
    // Connects one client, records it, and accepts the server side, waiting up to 10 s; it returns
    // -1 if nothing arrives.
    auto connectOne = [&] {
        const int client = socket(AF_INET, SOCK_STREAM, 0);
        EXPECT_EQ(0, connect(client, reinterpret_cast<sockaddr*>(&address), sizeof(address)));
        clients.push_back(client);
        struct pollfd entry = {listener, POLLIN, 0};
        return poll(&entry, 1, 10000) == 1 ? accept(listener, nullptr, nullptr) : -1;
    };

    Observed observed;
    {
        CIncomingConnectionPool pool(15);
        // Authorised connections never give their slots up.
        for (int i = 0; i < 15; ++i) {
            ASSERT_TRUE(pool.addConnection(connectOne(), new TestConnection(&pool, observed, 5)));
            WriteAll(clients.back(), Frame(eAuthorise, 1, ""));
            int command = 0, requestId = 0;
            std::string body;
            ASSERT_TRUE(ReadFrame(clients.back(), command, requestId, body));
        }
        // The 15 eAuthorise records are dropped so Count below sees only later messages.
        observed.messages.clear();

        const int extra = connectOne();
        TestConnection* refused = new TestConnection(&pool, observed, 5);
        EXPECT_FALSE(pool.addConnection(extra, refused));
        // clients.back() is the refused client here; its ping must reach no handler.
        WriteAll(clients.back(), Frame(ePing, 1, ""));
        std::this_thread::sleep_for(200ms);
        EXPECT_EQ(0u, observed.Count()) << "the refused connection was never started";
        // The refused connection was never owned by the pool, so the test deletes it, which makes
        // destroyed 1.
        delete refused;
        close(extra);
        EXPECT_EQ(1, observed.destroyed);

        // Client 0's connection refuses eStartStop and ends, making destroyed 2 and opening one
        // slot.
        WriteAll(clients[0], Frame(eStartStop, 2, ""));
        ASSERT_TRUE(WaitFor([&] { return observed.destroyed == 2; }, 3s));
        EXPECT_TRUE(pool.addConnection(connectOne(), new TestConnection(&pool, observed, 5)));
        WriteAll(clients.back(), Frame(ePing, 3, ""));
        int command = 0, requestId = 0;
        std::string body;
        EXPECT_TRUE(ReadFrame(clients.back(), command, requestId, body));
        EXPECT_EQ(3, requestId);
        // Leaving the scope ends the 15 live connections without waiting for their time-out.
    }
    // 17 = the refused one + the stopped one + the 15 ended by the pool's destructor.
    EXPECT_EQ(17, observed.destroyed);
    for (size_t i = 0; i < clients.size(); ++i) {
        // Index 0 was stopped and index 15 is the refused client's own socket; the remaining
        // clients must see their connections closed.
        if (i != 0 && i != 15) {
            EXPECT_TRUE(PeerSeesClose(clients[i], 1000)) << i;
        }
        close(clients[i]);
    }
    close(listener);
    EXPECT_EQ(std::system(("rm -rf " + logDir).c_str()), 0);
}

// Slots go to the address holding the most unauthorised, displaceable connections, breaking ties
// by earliest accept time. With slots held by 0 (A, authorised), 1 (A, 1 s), 2 (B, 3 s) and 3 (B,
// 2 s), newcomer 4 displaces 3, the first-accepted of B's two.
TEST_F(ConnectionTest, AFullPoolGivesASlotOfTheAddressesHoldingMostUnauthorisedConnections)
{
    CIncomingConnectionPool pool(4);
    struct Peer {
        const char* address;
        int acceptedAfter; // seconds after the first
    };
    // Connection 3 was accepted before connection 2.
    const Peer peers[] = {{"A", 0}, {"A", 1}, {"B", 3}, {"B", 2}, {"C", 4}, {"D", 5}, {"B", 6}, {"E", 7}};
    std::vector<SocketPair> pairs(8);
    std::vector<std::string> ids;
    std::vector<TestConnection*> connections;
    const auto accepted = std::chrono::steady_clock::now();
    auto add = [&](int i, std::string& displaced) {
        TestConnection* connection = new TestConnection(&pool, m_Observed, 5);
        connections.push_back(connection);
        connection->SetPeerAddress(peers[i].address);
        // Accept times are set by hand, so the accept order can differ from the order of
        // admission.
        connection->SetAcceptedAt(accepted + std::chrono::seconds(peers[i].acceptedAfter));
        ids.push_back(connection->Id());
        // When a slot is taken over, displaced receives "<id> from <address>" of the connection
        // that lost it.
        const bool added = pool.addConnection(pairs[i].local, connection, &displaced);
        if (added)
            pairs[i].local = -1;
        else
            delete connection;
        return added;
    };
    auto exchange = [&](int i, int command) {
        WriteAll(pairs[i].peer, Frame(command, 1, ""));
        int replyCommand = 0, requestId = 0;
        std::string body;
        return ReadFrame(pairs[i].peer, replyCommand, requestId, body);
    };
    auto authorise = [&](int i) { return exchange(i, eAuthorise); };
    // Its thread opens the slot again just after the reply.
    auto addAndGreet = [&](int i, std::string& displaced) {
        // A slot only becomes displaceable after the handshake reply, so the helper waits for that
        // before the next admission.
        return add(i, displaced) && exchange(i, eHandShakeRequest) &&
               WaitFor([&] { return connections[i]->IsDisplaceable(); }, 2s);
    };
    std::string displaced;
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(addAndGreet(i, displaced));
    ASSERT_TRUE(authorise(0));

    // The connection admitted, and the one whose slot it takes: B holds the most; then A, B
    // and C one each, so the first accepted of theirs; then the newcomer's own B is one of those.
    const std::pair<int, int> takes[] = {{4, 3}, {5, 1}, {6, 2}};
    for (const auto& step : takes) {
        displaced.clear();
        ASSERT_TRUE(addAndGreet(step.first, displaced)) << step.first;
        EXPECT_EQ(ids[step.second] + " from " + peers[step.second].address, displaced) << step.first;
        EXPECT_TRUE(PeerSeesClose(pairs[step.second].peer, 2000)) << step.second;
        // Without a line of its own: the listener writes one, at most once a second.
        EXPECT_TRUE(WaitFor([&] { return !LinesOf(ids[step.second]).empty(); }, 2s));
        EXPECT_EQ(std::vector<std::string>{" CLIENT DISCONNECTED"}, LinesOf(ids[step.second]));
    }
    for (int i : {4, 5, 6})
        ASSERT_TRUE(authorise(i)) << i;
    // Every slot holds an authorised connection: refused.
    EXPECT_FALSE(add(7, displaced));
    for (int i : {0, 4, 5, 6})
        EXPECT_TRUE(authorise(i)) << i;
    pool.TerminateAll();
    EXPECT_TRUE(WaitFor([&] { return pool.isEmpty(); }, 4s));
}

// Connections over socket pairs from named addresses, admitted to a pool of their own.
class PoolSlotTest : public ConnectionTest {
protected:
    // Releases held handlers first, so threads stuck in the hold can end before both pools are
    // stopped.
    void TearDown() override
    {
        m_Observed.heldCommand = 0;
        for (CIncomingConnectionPool* pool : {&m_Three, &m_One})
            pool->TerminateAll();
        EXPECT_TRUE(WaitFor([&] { return m_Three.isEmpty() && m_One.isEmpty(); }, 4s));
        ConnectionTest::TearDown();
    }

    // The connection admitted, or null when the pool refused it.
    TestConnection* Add(CIncomingConnectionPool& pool, const char* address, std::string& displaced)
    {
        // Every pair stays in m_Pairs until the fixture ends, so peer ends of refused or displaced
        // connections stay valid.
        m_Pairs.emplace_back(new SocketPair);
        TestConnection* connection = new TestConnection(&pool, m_Observed, 5);
        connection->SetPeerAddress(address);
        // Every connection is stamped at admission, so accept order follows the order of Add
        // calls.
        connection->SetAcceptedAt(std::chrono::steady_clock::now());
        displaced.clear();
        if (!pool.addConnection(m_Pairs.back()->local, connection, &displaced)) {
            delete connection;
            return nullptr;
        }
        m_Pairs.back()->local = -1;
        return connection;
    }
    int Peer() const { return m_Pairs.back()->peer; }
    // Sends the handshake and waits until the slot is open again after the answer.
    bool Greet(TestConnection* connection, int peer)
    {
        int command = 0, requestId = 0;
        std::string body;
        WriteAll(peer, Frame(eHandShakeRequest, 1, ""));
        return ReadFrame(peer, command, requestId, body) &&
               WaitFor([&] { return connection->IsDisplaceable(); }, 2s);
    }

    CIncomingConnectionPool m_Three{3};
    CIncomingConnectionPool m_One{1};
    std::vector<std::unique_ptr<SocketPair>> m_Pairs;
};

// P holds one greeted slot and A holds two, both kept busy in a held ping handler. Newcomer N must
// be refused rather than take P's slot. Once A's connections are idle again, N takes the
// first-accepted of A, and P is kept.
TEST_F(PoolSlotTest, AnAddressHoldingOneKeepsItsSlotWhileAllOfAHeavierOnesAreBusy)
{
    std::string displaced;
    TestConnection* lone = Add(m_Three, "P", displaced);
    const int lonePeer = Peer();
    ASSERT_TRUE(lone && Greet(lone, lonePeer));
    std::vector<std::pair<TestConnection*, int>> heavy;
    for (int i = 0; i < 2; ++i) {
        TestConnection* connection = Add(m_Three, "A", displaced);
        heavy.emplace_back(connection, Peer());
        ASSERT_TRUE(heavy.back().first && Greet(heavy.back().first, heavy.back().second));
    }
    m_Observed.heldCommand = ePing;
    for (const auto& connection : heavy)
        WriteAll(connection.second, Frame(ePing, 2, ""));
    ASSERT_TRUE(WaitFor([&] { return m_Observed.holding == 2; }, 2s));

    EXPECT_EQ(nullptr, Add(m_Three, "N", displaced)) << "took the slot of " << displaced;
    EXPECT_TRUE(lone->IsDisplaceable());
    EXPECT_FALSE(PeerSeesClose(lonePeer, 200));

    m_Observed.heldCommand = 0;
    for (const auto& connection : heavy) {
        int command = 0, requestId = 0;
        std::string body;
        ASSERT_TRUE(ReadFrame(connection.second, command, requestId, body));
        ASSERT_TRUE(WaitFor([&] { return connection.first->IsDisplaceable(); }, 2s));
    }
    const std::string firstOfHeavy = heavy[0].first->Id() + " from A";
    EXPECT_NE(nullptr, Add(m_Three, "N", displaced));
    EXPECT_EQ(firstOfHeavy, displaced);
    EXPECT_TRUE(PeerSeesClose(heavy[0].second, 2000));
    EXPECT_FALSE(PeerSeesClose(lonePeer, 200));
}

// In a one-slot pool, a connection held inside its handshake handler still counts as displaceable,
// and newcomer B takes its slot. The released thread then closes the old peer.
TEST_F(PoolSlotTest, AConnectionWhoseHandshakeIsBeingAnsweredStillGivesItsSlot)
{
    std::string displaced;
    TestConnection* answering = Add(m_One, "A", displaced);
    const int answeringPeer = Peer();
    ASSERT_TRUE(answering);
    const std::string id = answering->Id();
    m_Observed.heldCommand = eHandShakeRequest;
    WriteAll(answeringPeer, Frame(eHandShakeRequest, 1, ""));
    ASSERT_TRUE(WaitFor([&] { return m_Observed.holding == 1; }, 2s));
    EXPECT_TRUE(answering->IsDisplaceable());

    TestConnection* newcomer = Add(m_One, "B", displaced);
    ASSERT_NE(nullptr, newcomer);
    EXPECT_EQ(id + " from A", displaced);
    m_Observed.heldCommand = 0;
    EXPECT_TRUE(PeerSeesClose(answeringPeer, 2000));
    EXPECT_TRUE(Greet(newcomer, Peer()));
}

// Three connections use the default 15 s limit; destroying the pool must end and delete all of
// them within 2 s.
TEST(ConnectionPool, DestroyingThePoolEndsLiveConnectionsPromptly)
{
    const std::string logDir = "/tmp/korvel-pool2-" + std::to_string(getpid());
    ASSERT_EQ(std::system(("mkdir -p " + logDir).c_str()), 0);
    CKRLog::SetLogFileName(logDir + "/test.log");
    Observed observed;
    std::vector<SocketPair> pairs(3);
    const auto start = std::chrono::steady_clock::now();
    {
        CIncomingConnectionPool pool(15);
        for (SocketPair& pair : pairs) {
            ASSERT_TRUE(pool.addConnection(pair.local, new TestConnection(&pool, observed, 0)));
            pair.local = -1;
        }
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_EQ(3, observed.destroyed);
    EXPECT_EQ(std::system(("rm -rf " + logDir).c_str()), 0);
}
