// The controller's owner check against the kernel's own answers for real loopback sockets:
// established, closed by the client, of another user, and among thousands in TIME_WAIT.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <iostream>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "common/LocalUser.h"
#include "common/LoopbackSocket.h"
#include "common/TimeWaitSockets.h"
#include "server/PeerOwner.h"

using namespace testing_support;

namespace {

// A listener on 127.0.0.1 and a free port.
int Listen(int& port)
{
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = Loopback(0);
    socklen_t length = sizeof(address);
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(listener, 4) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        close(listener);
        return -1;
    }
    port = ntohs(address.sin_port);
    return listener;
}

int AcceptWithin(int listener, int timeoutMs)
{
    return WaitReadable(listener, timeoutMs) ? accept(listener, nullptr, nullptr) : -1;
}

SocketEnds EndsOf(int fd)
{
    SocketEnds ends = {};
    socklen_t length = sizeof(ends.local);
    getsockname(fd, reinterpret_cast<sockaddr*>(&ends.local), &length);
    length = sizeof(ends.remote);
    getpeername(fd, reinterpret_cast<sockaddr*>(&ends.remote), &length);
    return ends;
}

// A connection over loopback from this process: the client's end and the end the service would hold.
struct LoopbackConnection {
    int client = -1;
    int served = -1;

    LoopbackConnection()
    {
        int port = 0;
        const int listener = Listen(port);
        if (listener < 0)
            return;
        client = ConnectFrom("127.0.0.1", port);
        if (client >= 0)
            served = AcceptWithin(listener, 1000);
        close(listener);
    }
    ~LoopbackConnection()
    {
        if (client >= 0)
            close(client);
        if (served >= 0)
            close(served);
    }
};

// The state the kernel answers for the socket, 0 when it answers none.
unsigned int StateOf(const SocketEnds& ends)
{
    TcpSocketRow row;
    return FindTcpSocket(ends.local, ends.remote, row) ? row.m_nState : 0;
}

// Waits until the socket has reached the state (each closing step is the kernel's to take).
bool ReachesState(const SocketEnds& ends, unsigned int state)
{
    for (int i = 0; i < 200 && StateOf(ends) != state; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return StateOf(ends) == state;
}

double MicrosecondsPerLookUp(const std::vector<SocketEnds>& sockets, int rounds)
{
    TcpSocketRow row;
    const auto start = std::chrono::steady_clock::now();
    for (int round = 0; round < rounds; ++round) {
        for (const SocketEnds& ends : sockets)
            FindTcpSocket(ends.local, ends.remote, row);
    }
    const std::chrono::duration<double, std::micro> spent = std::chrono::steady_clock::now() - start;
    return spent.count() / (static_cast<double>(rounds) * sockets.size());
}

} // namespace

TEST(PeerOwner, AnEstablishedSocketOfThisProcessIsAnsweredWithItsOwnerAndTrusted)
{
    LoopbackConnection connection;
    ASSERT_GE(connection.served, 0);
    TcpSocketRow row;
    ASSERT_TRUE(FindTcpSocket(EndsOf(connection.client).local, EndsOf(connection.client).remote, row));
    EXPECT_EQ(static_cast<unsigned int>(TCP_ESTABLISHED), row.m_nState);
    EXPECT_EQ(geteuid(), row.m_Owner);
    EXPECT_TRUE(IsTrustedControllerPeer(connection.served));
    // The service's own end is not taken for the peer's: a peer that is not there is answered none.
    sockaddr_in elsewhere = EndsOf(connection.client).local;
    inet_pton(AF_INET, "127.0.4.251", &elsewhere.sin_addr);
    EXPECT_FALSE(FindTcpSocket(elsewhere, EndsOf(connection.client).remote, row));
}

TEST(PeerOwner, ASocketThatListensAtThePeersAddressIsNoAnswer)
{
    int port = 0;
    const int listener = Listen(port);
    ASSERT_GE(listener, 0);
    sockaddr_in remote = Loopback(0);
    inet_pton(AF_INET, "127.0.4.252", &remote.sin_addr);
    remote.sin_port = htons(5555);
    TcpSocketRow row;
    EXPECT_FALSE(FindTcpSocket(Loopback(port), remote, row));
    close(listener);
}

TEST(PeerOwner, AClientThatClosedIsNotTrustedWhileClosingNorInTimeWait)
{
    LoopbackConnection connection;
    ASSERT_GE(connection.served, 0);
    const SocketEnds client = EndsOf(connection.client);
    close(connection.client);
    connection.client = -1;
    // The orphaned socket of a client that closed at once: the kernel names root its owner.
    ASSERT_TRUE(ReachesState(client, TCP_FIN_WAIT2)) << StateOf(client);
    EXPECT_FALSE(IsTrustedControllerPeer(connection.served));
    shutdown(connection.served, SHUT_WR);
    ASSERT_TRUE(ReachesState(client, TCP_TIME_WAIT)) << StateOf(client);
    TcpSocketRow row;
    ASSERT_TRUE(FindTcpSocket(client.local, client.remote, row));
    EXPECT_EQ(0u, row.m_Owner);
    EXPECT_FALSE(IsTrustedControllerPeer(connection.served));
}

TEST(PeerOwner, AnEstablishedSocketOfAnOrdinaryUserIsNotTrusted)
{
    uid_t uid = 0;
    gid_t gid = 0;
    if (!OrdinaryUser(uid, gid))
        GTEST_SKIP() << "needs root to make a local user";
    int port = 0;
    const int listener = Listen(port);
    ASSERT_GE(listener, 0);
    // The user's client holds its connection open until this end closes it.
    const pid_t user = StartAsUser(uid, gid, [port] {
        const int fd = ConnectFrom("127.0.0.1", port);
        char byte = 0;
        return fd >= 0 && WaitReadable(fd, 10000) && recv(fd, &byte, 1, 0) == 0 ? 0 : 1;
    });
    ASSERT_GT(user, 0);
    const int served = AcceptWithin(listener, 10000);
    close(listener);
    if (served >= 0) {
        const SocketEnds peer = {EndsOf(served).remote, EndsOf(served).local};
        TcpSocketRow row;
        EXPECT_TRUE(FindTcpSocket(peer.local, peer.remote, row));
        EXPECT_EQ(static_cast<unsigned int>(TCP_ESTABLISHED), row.m_nState);
        EXPECT_EQ(uid, row.m_Owner);
        EXPECT_FALSE(IsTrustedControllerPeer(served));
        close(served);
    }
    const int status = ExitStatusWithin(user, 20000);
    ASSERT_GE(served, 0);
    EXPECT_EQ(0, status);
}

TEST(PeerOwner, AnswersStayExactAmongThousandsOfSocketsInTimeWait)
{
    LoopbackConnection connection;
    ASSERT_GE(connection.served, 0);
    const std::vector<SocketEnds> established = {EndsOf(connection.client)};
    MicrosecondsPerLookUp(established, 100);
    const double before = MicrosecondsPerLookUp(established, 2000);

    const int kMade = 5000;
    const std::vector<SocketEnds> timeWait = MakeTimeWaitSockets(kMade, 8);
    ASSERT_GE(timeWait.size(), static_cast<size_t>(kMade * 9 / 10));
    // Each is answered by its own state; one the kernel had no room to keep is answered none.
    size_t answeredTimeWait = 0;
    size_t answeredOther = 0;
    for (const SocketEnds& ends : timeWait) {
        const unsigned int state = StateOf(ends);
        answeredTimeWait += state == TCP_TIME_WAIT;
        answeredOther += state != TCP_TIME_WAIT && state != 0;
    }
    EXPECT_EQ(0u, answeredOther);
    EXPECT_GE(answeredTimeWait, static_cast<size_t>(kMade * 9 / 10));

    TcpSocketRow row;
    ASSERT_TRUE(FindTcpSocket(established[0].local, established[0].remote, row));
    EXPECT_EQ(static_cast<unsigned int>(TCP_ESTABLISHED), row.m_nState);
    EXPECT_EQ(geteuid(), row.m_Owner);
    EXPECT_TRUE(IsTrustedControllerPeer(connection.served));

    const double after = MicrosecondsPerLookUp(established, 2000);
    const double ofTimeWait = MicrosecondsPerLookUp(timeWait, 1);
    std::cout << "look-up of an established socket: " << before << " us per look-up with the table as found, "
              << after << " us with " << answeredTimeWait << " more in TIME_WAIT; of each of those: " << ofTimeWait
              << " us" << std::endl;
    RecordProperty("us_per_lookup_before", std::to_string(before));
    RecordProperty("us_per_lookup_with_time_wait", std::to_string(after));
}
