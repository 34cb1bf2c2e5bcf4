#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <set>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "common/LoopbackSocket.h"
#include "web/admission/PeerAdmission.h"

namespace {

const int kMax = CPeerAdmission::nMaxPerPeer;

// Admits sockets first, first + 1, ... from the peer; how many were admitted.
int AdmitMany(CPeerAdmission& admission, int first, int count, const std::string& peer)
{
    int admitted = 0;
    for (int i = 0; i < count; ++i)
        admitted += admission.Admit(first + i, peer);
    return admitted;
}

} // namespace

TEST(PeerAdmission, OneAddressHoldsAtMostItsLimitAndOthersAreNotTouched)
{
    CPeerAdmission admission;
    EXPECT_EQ(AdmitMany(admission, 100, kMax + 5, "127.0.0.1"), kMax);
    EXPECT_EQ(AdmitMany(admission, 200, kMax, "127.0.0.2"), kMax);
    EXPECT_FALSE(admission.Admit(300, "127.0.0.2"));
    // A closed socket frees one place, and only for its own address.
    admission.Closed(100);
    EXPECT_TRUE(admission.Admit(301, "127.0.0.1"));
    EXPECT_FALSE(admission.Admit(302, "127.0.0.1"));
    EXPECT_FALSE(admission.Admit(303, "127.0.0.2"));
}

TEST(PeerAdmission, ClosesOfSocketsNeverAdmittedOrClosedTwiceFreeNothing)
{
    CPeerAdmission admission;
    ASSERT_EQ(AdmitMany(admission, 100, kMax, "10.0.0.5"), kMax);
    // Refused sockets, other files and a second close of the same socket.
    EXPECT_FALSE(admission.Admit(108, "10.0.0.5"));
    admission.Closed(108);
    admission.Closed(3);
    admission.Closed(100);
    admission.Closed(100);
    EXPECT_TRUE(admission.Admit(109, "10.0.0.5"));
    EXPECT_FALSE(admission.Admit(110, "10.0.0.5"));
}

TEST(PeerAdmission, ASocketNumberAdmittedAgainIsCountedOnce)
{
    CPeerAdmission admission;
    // The same number from the accept again: its earlier close went unseen.
    for (int i = 0; i < 3 * kMax; ++i)
        EXPECT_TRUE(admission.Admit(7, "10.0.0.5")) << i;
    EXPECT_EQ(AdmitMany(admission, 100, kMax, "10.0.0.5"), kMax - 1);
}

TEST(PeerAdmission, ManyConnectionsOpenedAndClosedLeaveTheWholeLimit)
{
    CPeerAdmission admission;
    for (int round = 0; round < 200; ++round) {
        ASSERT_TRUE(admission.Admit(round % 5, "127.0.0.1")) << round;
        admission.Closed(round % 5);
    }
    EXPECT_EQ(AdmitMany(admission, 100, kMax + 1, "127.0.0.1"), kMax);
    admission.Clear();
    EXPECT_EQ(AdmitMany(admission, 100, kMax + 1, "127.0.0.1"), kMax);
}

TEST(PeerAdmission, AnIpv4MappedAddressIsItsIpv4Peer)
{
    const struct {
        const char* text;
        const char* peer;
    } cases[] = {
        {"127.0.0.1", "127.0.0.1"},
        {"::ffff:127.0.0.1", "127.0.0.1"},
        {"::ffff:192.168.1.20", "192.168.1.20"},
        {"::1", "::1"},
        {"fe80::ffff:1", "fe80::ffff:1"},
        {"::ffff:", "::ffff:"},
        {"::ffff:1:2", "::ffff:1:2"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CPeerAdmission::PeerKey(c.text), c.peer) << c.text;

    CPeerAdmission admission;
    ASSERT_EQ(AdmitMany(admission, 100, kMax / 2, CPeerAdmission::PeerKey("10.0.0.5")), kMax / 2);
    EXPECT_EQ(AdmitMany(admission, 200, kMax, CPeerAdmission::PeerKey("::ffff:10.0.0.5")), kMax - kMax / 2);
}

namespace {

using Clock = CPeerAdmission::Clock;
using std::chrono::milliseconds;

// A connected pair of sockets: the server's end, admitted, and the client's end that writes.
struct Pair {
    int server = -1;
    int client = -1;
    Pair()
    {
        int ends[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, ends) == 0) {
            server = ends[0];
            client = ends[1];
        }
    }
    ~Pair()
    {
        close(server);
        close(client);
    }
    void Send(const std::string& bytes) const { send(client, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
};

// The server ends that CutOverdue cuts at that time.
std::set<int> CutAt(CPeerAdmission& admission, Clock::time_point when)
{
    std::set<int> cut;
    Clock::time_point next;
    admission.CutOverdue(
        when, [&cut](int socket, const std::string&) { cut.insert(socket); }, next);
    return cut;
}

} // namespace

TEST(PeerAdmission, AHeadDeadlineFallsAsWorkersRunOutButNeverBelowWhatItsOwnAddressHoldsGives)
{
    const int full = CPeerAdmission::nHeadTimeoutMs;
    const int shortest = CPeerAdmission::nShortestHeadMs;
    // One address alone never shortens it, nor do any others an address's only connection's.
    for (int open = 0; open <= kMax; ++open)
        for (int own = 1; own <= kMax; ++own)
            EXPECT_EQ(CPeerAdmission::HeadDeadline(open, own), milliseconds(full)) << open << " " << own;
    for (int open : {kMax + 1, CPeerAdmission::nWorkers, 64 * kMax})
        EXPECT_EQ(CPeerAdmission::HeadDeadline(open, 1), milliseconds(full)) << open;
    // For an address at its limit it falls as workers run out, to its shortest once none is free.
    for (int open = kMax + 1; open <= CPeerAdmission::nWorkers; ++open) {
        EXPECT_LT(CPeerAdmission::HeadDeadline(open, kMax), CPeerAdmission::HeadDeadline(open - 1, kMax)) << open;
        EXPECT_GE(CPeerAdmission::HeadDeadline(open, kMax), milliseconds(shortest)) << open;
    }
    for (int open : {CPeerAdmission::nWorkers, CPeerAdmission::nWorkers + 1, 100})
        EXPECT_EQ(CPeerAdmission::HeadDeadline(open, kMax), milliseconds(shortest)) << open;
    // With no worker free, it is set by its own address's count alone.
    for (int own = 2; own <= kMax; ++own) {
        EXPECT_LT(CPeerAdmission::HeadDeadline(100, own), CPeerAdmission::HeadDeadline(100, own - 1)) << own;
        EXPECT_EQ(CPeerAdmission::HeadDeadline(CPeerAdmission::nWorkers, own), CPeerAdmission::HeadDeadline(1000, own))
            << own;
    }
}

TEST(PeerAdmission, LateHeadsAreCutOnceBySizeOfTheirAddressWhileQueuedWholeHeadsWaitForTheirWorker)
{
    const int workers = CPeerAdmission::nWorkers;
    CPeerAdmission admission;
    const Clock::time_point start = Clock::now();
    // Every worker holds a connection that sent one byte, from an address at its limit and one
    // a place below it; one of them brings its whole head.
    std::vector<Pair> held(workers);
    for (int i = 0; i < workers; ++i) {
        ASSERT_TRUE(admission.Admit(held[i].server, "10.0.0." + std::to_string(i / kMax), 1000 + i));
        held[i].Send("G");
    }
    admission.HeadArrived("10.0.0.0", 1000);
    // Queued behind them, from a third address: a whole head, a whole TLS record, half of
    // each, and nothing.
    const std::string hello = std::string("\x16\x03\x01\x00\x04", 5) + "abcd";
    const std::string openings[] = {"GET / HTTP/1.1\r\nHost: a\r\n\r\n", hello, "GET / HTTP/1.1\r\n",
                                    hello.substr(0, 7), ""};
    std::vector<Pair> queued(5);
    for (size_t i = 0; i < queued.size(); ++i) {
        ASSERT_TRUE(admission.Admit(queued[i].server, "10.0.1.0", 2000 + static_cast<int>(i)));
        queued[i].Send(openings[i]);
    }
    const Clock::time_point admitted = Clock::now();
    const int open = workers + 5;
    ASSERT_LT(CPeerAdmission::HeadDeadline(open, kMax), CPeerAdmission::HeadDeadline(open, kMax - 1));
    ASSERT_LT(CPeerAdmission::HeadDeadline(open, kMax - 1), CPeerAdmission::HeadDeadline(open, 5));

    EXPECT_TRUE(CutAt(admission, start + CPeerAdmission::HeadDeadline(open, kMax) - milliseconds(100)).empty());
    std::set<int> expected;
    for (int i = 1; i < kMax; ++i)
        expected.insert(held[i].server);
    EXPECT_EQ(CutAt(admission, admitted + CPeerAdmission::HeadDeadline(open, kMax)), expected) << "the full address";
    expected.clear();
    for (int i = kMax; i < workers; ++i)
        expected.insert(held[i].server);
    EXPECT_EQ(CutAt(admission, admitted + CPeerAdmission::HeadDeadline(open, kMax - 1)), expected);
    const Clock::time_point late = admitted + CPeerAdmission::HeadDeadline(open, 5);
    EXPECT_EQ(CutAt(admission, late), (std::set<int>{queued[2].server, queued[3].server, queued[4].server}));
    EXPECT_TRUE(CutAt(admission, late + milliseconds(100)).empty()) << "each is cut once";

    // The first worker to close takes the first queued connection, which has its whole time again.
    admission.Closed(held[0].server);
    const Clock::time_point taken = Clock::now();
    EXPECT_TRUE(CutAt(admission, taken + milliseconds(100)).empty());
    EXPECT_EQ(CutAt(admission, taken + milliseconds(CPeerAdmission::nHeadTimeoutMs)), std::set<int>{queued[0].server});
}

namespace {

const std::string kWholeHead = "GET / HTTP/1.1\r\nHost: a\r\n\r\n";
const std::string kHello = std::string("\x16\x03\x01\x00\x04", 5) + "abcd";

enum class End { Reset, Shut, None };

// A TCP connection from a loopback address to a listener of its own: the accepted end, and
// the client's end, which sent the opening and then was ended that way.
struct TcpPair {
    int server = -1;
    int client = -1;
    TcpPair(const char* source, const std::string& opening, End end)
    {
        const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = testing_support::Loopback(0);
        socklen_t size = sizeof(address);
        if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            listen(listener, 1) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
            close(listener);
            return;
        }
        client = testing_support::ConnectFrom(source, ntohs(address.sin_port));
        server = accept(listener, nullptr, nullptr);
        close(listener);
        send(client, opening.data(), opening.size(), MSG_NOSIGNAL);
        if (end == End::Reset) {
            const linger abort = {1, 0};
            setsockopt(client, SOL_SOCKET, SO_LINGER, &abort, sizeof(abort));
            close(client);
            client = -1;
        } else if (end == End::Shut) {
            shutdown(client, SHUT_WR);
        }
    }
    ~TcpPair()
    {
        close(server);
        close(client);
    }
    TcpPair(const TcpPair&) = delete;
    TcpPair& operator=(const TcpPair&) = delete;
    // Whether the accepted end sees its peer's end within a few seconds.
    bool SeesEnd() const
    {
        pollfd entry = {server, POLLRDHUP, 0};
        return poll(&entry, 1, 2000) > 0;
    }
};

} // namespace

TEST(PeerAdmission, AtItsLimitAPeersConnectionsItEndedBeforeTheirHeadCountNoMore)
{
    const struct {
        std::string opening;
        End end;
        bool counts;
    } cases[] = {
        {"GET / HT", End::Reset, false},
        {kHello, End::Reset, false},
        {"", End::Shut, false},
        {"GET / HT", End::Shut, false},
        // A TLS handshake cannot finish once the client has shut its side.
        {kHello, End::Shut, false},
        // A whole plain request is still answered.
        {kWholeHead, End::Shut, true},
        {"GET / HT", End::None, true},
        {kHello, End::None, true},
    };
    static_assert(sizeof(cases) / sizeof(cases[0]) == kMax, "one connection for each place");
    CPeerAdmission admission;
    std::vector<std::unique_ptr<TcpPair>> pairs;
    int stillCounted = 0;
    for (const auto& c : cases) {
        pairs.push_back(std::make_unique<TcpPair>("127.0.0.2", c.opening, c.end));
        ASSERT_GE(pairs.back()->server, 0);
        ASSERT_TRUE(admission.Admit(pairs.back()->server, "127.0.0.2"));
        if (c.end != End::None) {
            ASSERT_TRUE(pairs.back()->SeesEnd());
        }
        stillCounted += c.counts;
    }
    // One whose head has come is counted while its worker answers, whatever its peer did.
    TcpPair answered("127.0.0.3", kWholeHead, End::None);
    ASSERT_TRUE(admission.Admit(answered.server, "127.0.0.3", 4000));
    admission.HeadArrived("127.0.0.3", 4000);
    shutdown(answered.client, SHUT_WR);
    ASSERT_TRUE(answered.SeesEnd());
    EXPECT_EQ(AdmitMany(admission, 100000, kMax, "127.0.0.3"), kMax - 1);

    EXPECT_EQ(AdmitMany(admission, 200000, kMax, "127.0.0.2"), kMax - stillCounted);
    // civetweb's close of one no longer counted frees nothing; of one counted, its place.
    admission.Closed(pairs[0]->server);
    EXPECT_FALSE(admission.Admit(300000, "127.0.0.2"));
    admission.Closed(pairs[kMax - 1]->server);
    EXPECT_TRUE(admission.Admit(300001, "127.0.0.2"));
    EXPECT_FALSE(admission.Admit(300002, "127.0.0.2"));
}

TEST(PeerAdmission, APeersEndedConnectionsAreDroppedAtOnceAndShortenNoDeadlineAndItsSocketsStayBounded)
{
    CPeerAdmission admission;
    // The owner's connection, held by a worker, waits for the rest of its head.
    TcpPair owner("127.0.0.4", "GET / HT", End::None);
    ASSERT_TRUE(admission.Admit(owner.server, "127.0.0.4", 5000));
    const Clock::time_point start = Clock::now();

    // One address opens ClientHellos and partial heads and shuts each at once.
    std::vector<std::unique_ptr<TcpPair>> flood;
    int admitted = 0;
    for (int i = 0; i < 3 * CPeerAdmission::nMaxSocketsPerPeer; ++i) {
        flood.push_back(std::make_unique<TcpPair>("127.0.0.2", i % 2 ? kHello : "GET / HT", End::Shut));
        ASSERT_TRUE(flood.back()->SeesEnd());
        admitted += admission.Admit(flood.back()->server, "127.0.0.2");
    }
    EXPECT_EQ(admitted, CPeerAdmission::nMaxSocketsPerPeer);
    // A dropped one holds nothing for the worker that takes it: its first read is the end.
    char byte;
    EXPECT_EQ(recv(flood[0]->server, &byte, 1, MSG_DONTWAIT), 0);
    EXPECT_EQ(recv(flood[1]->server, &byte, 1, MSG_DONTWAIT), 0);
    // The owner keeps the head deadline of a server whose workers are mostly free.
    EXPECT_TRUE(CutAt(admission, start + milliseconds(CPeerAdmission::nHeadTimeoutMs - 100)).empty());
    // civetweb's close of a dropped one gives the address room again.
    admission.Closed(flood[0]->server);
    TcpPair next("127.0.0.2", kHello, End::None);
    EXPECT_TRUE(admission.Admit(next.server, "127.0.0.2"));
}
