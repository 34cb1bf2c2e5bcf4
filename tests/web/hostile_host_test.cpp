// The real korvelsyncd's web page and pairing against one hostile host (127.0.0.1) on the
// LAN, while the owner and the phone (127.0.0.2) use them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <future>
#include <iostream>
#include <memory>
#include <regex>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "common/LoopbackSocket.h"
#include "common/ServiceProcess.h"
#include "common/SyncTestClient.h"
#include "support/IdleConnections.h"
#include "support/SlowClients.h"
#include "support/WebClient.h"
#include "web/admission/PeerAdmission.h"
#include "web/base64.h"

using namespace web_testing;
using testing_support::SyncTestClient;
using testing_support::TestDevice;
using Clock = std::chrono::steady_clock;

namespace {

const char kOwnerHost[] = "127.0.0.2";
const char kOwnPage[] = "X-Requested-With: XMLHttpRequest\r\n";
// Most web connections one address holds at once.
const int kPerAddress = 8;
// The readiness probe's connection from 127.0.0.1 may still count for a moment; an attack
// measured by its count comes from an address of its own.
const char kAttacker[] = "127.0.0.3";

long long MsSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

std::string Basic(const std::string& credentials)
{
    return "Authorization: Basic " +
           base64_encode(reinterpret_cast<const unsigned char*>(credentials.data()), credentials.size()) + "\r\n";
}

class HostileHost : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_webPort = testing_support::FreeLoopbackPort();
        m_servicePort = testing_support::FreeLoopbackPort();
        m_service.WriteConfig("[Root]\n    [Service]\n        {Port} = \"" + std::to_string(m_servicePort) +
                              "\"\n    [/Service]\n    [HttpServer]\n        {HttpPort} = \"" +
                              std::to_string(m_webPort) + "\"\n    [/HttpServer]\n[/Root]\n");
        mkdir((m_service.Prefix() + "/media/KORVELSyncStorage").c_str(), 0755);
        m_service.Start();
        ASSERT_TRUE(m_service.WaitForLog("UDP Thread is waiting for packets...")) << m_service.ReadLog();
        for (int i = 0; i < 250 && !PortAccepts(m_webPort); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_TRUE(PortAccepts(m_webPort));
    }

    // The cookie header of a new session from the host, or empty when none was given.
    std::string LogIn(const char* host) const
    {
        std::smatch match;
        const std::string reply =
            PlainExchangeFrom(host, m_webPort, GetRequest(m_webPort, "/", Basic("chief:quib")));
        static const std::regex cookie("Set-Cookie: (session=[0-9a-f]{32});");
        return std::regex_search(reply, match, cookie) ? "Cookie: " + match[1].str() + "\r\n" : std::string();
    }

    std::string Ask(const char* host, const std::string& cookie, const std::string& target) const
    {
        return PlainExchangeFrom(host, m_webPort, GetRequest(m_webPort, target, cookie + kOwnPage));
    }

    // The PIN the page shows now.
    std::string ShownPin() const
    {
        const std::string body = BodyOf(Ask(kOwnerHost, LogIn(kOwnerHost), "/ajax_get_authinfo"));
        std::smatch match;
        static const std::regex pin("PIN:'([0-9]{4})'");
        return std::regex_search(body, match, pin) ? match[1].str() : std::string();
    }

    // The authorisation's status for a new device from the host, or -1.
    int PairFrom(const char* host, const std::string& pin) const
    {
        // Tries run on several threads at once, each as a device of its own.
        static std::atomic<int> counter{0};
        const int n = ++counter;
        const TestDevice device{"New" + std::to_string(n), "02:00:00:00:0f:" + std::to_string(10 + n), 1};
        SyncTestClient client;
        if (client.Open(m_servicePort, 1, host) != 0)
            return -1;
        return client.Authorise(device, pin);
    }

    // How many lines of the log hold the text.
    int LogLinesWith(const std::string& text) const
    {
        const std::string log = m_service.ReadLog();
        int lines = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
            ++lines;
        return lines;
    }

    testing_support::ServiceProcess m_service;
    int m_webPort = 0;
    int m_servicePort = 0;
};

} // namespace

TEST_F(HostileHost, RequestsWhoseHeadersDoNotArriveAreClosedAfterTenSeconds)
{
    // As many connections as there are worker threads, each sending one byte of a request;
    // those one address may not hold are closed at once.
    std::vector<int> slow;
    for (int i = 0; i < 15; ++i) {
        const int fd = testing_support::ConnectFrom("127.0.0.1", m_webPort);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(send(fd, "G", 1, MSG_NOSIGNAL), 1);
        slow.push_back(fd);
    }
    const Clock::time_point start = Clock::now();
    long long latest = 0;
    for (int fd : slow) {
        char byte;
        timeval limit = {20, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
        while (recv(fd, &byte, 1, 0) > 0) {
        }
        latest = std::max(latest, MsSince(start));
        close(fd);
    }
    std::cout << "slow connections closed by the server within " << latest << " ms\n";
    EXPECT_LE(latest, 15000);
    EXPECT_GE(latest, 9000);
    const Clock::time_point login = Clock::now();
    EXPECT_FALSE(LogIn(kOwnerHost).empty());
    std::cout << "owner's login after them took " << MsSince(login) << " ms\n";
}

TEST_F(HostileHost, TheTwentyFirstLoginGetsInAndTakesTheLeastRecentlyUsedSession)
{
    std::vector<std::string> cookies;
    for (int i = 0; i < 20; ++i) {
        cookies.push_back(LogIn("127.0.0.1"));
        ASSERT_FALSE(cookies.back().empty()) << i;
    }
    // Every session but the second is used again a second later.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    for (size_t i = 0; i < cookies.size(); ++i) {
        if (i != 1) {
            EXPECT_EQ(StatusOf(Ask("127.0.0.1", cookies[i], "/ajax_get_msettings")), 200) << i;
        }
    }
    const std::string owner = LogIn(kOwnerHost);
    ASSERT_FALSE(owner.empty());
    EXPECT_EQ(BodyOf(Ask(kOwnerHost, owner, "/ajax_get_msettings")).find("[{"), 0u);
    EXPECT_EQ(StatusOf(Ask("127.0.0.1", cookies[1], "/ajax_get_msettings")), 401);
    EXPECT_EQ(BodyOf(Ask("127.0.0.1", cookies[0], "/ajax_get_msettings")).find("[{"), 0u);
}

TEST_F(HostileHost, TwentyFiveLoginsInOneSecondLeaveTheNewestTwentySessionsAdmitted)
{
    // From the start of a second, so that every session expires in the same second.
    const time_t second = time(nullptr);
    while (time(nullptr) == second)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::vector<std::string> cookies;
    for (int i = 0; i < 25; ++i) {
        cookies.push_back(LogIn(i % 2 ? kOwnerHost : "127.0.0.1"));
        ASSERT_FALSE(cookies.back().empty()) << i;
    }
    std::cout << "25 logins within second " << second + 1 << ": the last at " << time(nullptr) << "\n";
    for (size_t i = 0; i < cookies.size(); ++i) {
        const std::string reply = Ask(kOwnerHost, cookies[i], "/ajax_get_msettings");
        if (i < 5)
            EXPECT_EQ(StatusOf(reply), 401) << i;
        else
            EXPECT_EQ(BodyOf(reply).find("[{"), 0u) << i;
    }
}

TEST_F(HostileHost, FiveWrongPinsLockTheAddressWhileThePinShownStillPairsFromAnother)
{
    const std::string pin = ShownPin();
    ASSERT_EQ(pin.size(), 4u);
    const std::string wrong = pin == "1111" ? "2222" : "1111";
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(PairFrom("127.0.0.1", wrong), 2003) << i;
    // The address is locked ("busy, try later"). It had one compared try of the PIN shown, the
    // others refused alike, so the PIN shown pairs from another address.
    EXPECT_EQ(PairFrom("127.0.0.1", pin), 101);
    EXPECT_EQ(PairFrom(kOwnerHost, pin), 0);
    EXPECT_EQ(PairFrom("127.0.0.1", ShownPin()), 101);
    const std::string log = m_service.ReadLog();
    EXPECT_NE(log.find("Too many wrong PIN codes from 127.0.0.1."), std::string::npos);
    EXPECT_NE(log.find("Wrong PIN codes compared for the PIN read before: 1, from 1 address"), std::string::npos);
    EXPECT_EQ(log.find("Too many wrong PIN codes: 5 for the PIN shown"), std::string::npos);
}

TEST_F(HostileHost, ConcurrentWrongPinsGetNoMoreTriesThanTheLimit)
{
    const std::string pin = ShownPin();
    ASSERT_EQ(pin.size(), 4u);
    const std::string wrong = pin == "1111" ? "2222" : "1111";
    int wrongAnswered = 0;
    int busy = 0;
    for (int round = 0; round < 3; ++round) {
        // The connections of the round before are gone once their threads have ended.
        std::this_thread::sleep_for(std::chrono::milliseconds(round == 0 ? 0 : 500));
        std::vector<std::future<int>> tries;
        for (int i = 0; i < 4; ++i)
            tries.push_back(std::async(std::launch::async, [&] { return PairFrom("127.0.0.3", wrong); }));
        for (auto& attempt : tries) {
            const int code = attempt.get();
            wrongAnswered += code == 2003;
            busy += code == 101;
        }
    }
    EXPECT_EQ(wrongAnswered, 5);
    EXPECT_EQ(busy, 7);
    // One of them was compared: the PIN shown still pairs from another address, and the next
    // read counts the one.
    EXPECT_EQ(PairFrom(kOwnerHost, pin), 0);
    ASSERT_EQ(ShownPin().size(), 4u);
    EXPECT_NE(m_service.ReadLog().find("Wrong PIN codes compared for the PIN read before: 1, from 1 address"),
              std::string::npos);
}

TEST_F(HostileHost, SlowConnectionsFromOneAddressLeaveTheOwnersLoginAndStatusServed)
{
    const Clock::time_point quiet = Clock::now();
    ASSERT_FALSE(LogIn(kOwnerHost).empty());
    const long long quietMs = MsSince(quiet);

    // Every other one sends one byte of a request, the rest send nothing.
    IdleConnections slow(kAttacker, m_webPort, 100, {"G", ""});
    ASSERT_EQ(slow.Opened(), 100);
    const int refused = 100 - kPerAddress;
    EXPECT_EQ(slow.ClosedByServer(refused, 3000), refused);

    const Clock::time_point login = Clock::now();
    const std::string cookie = LogIn(kOwnerHost);
    const long long loginMs = MsSince(login);
    EXPECT_FALSE(cookie.empty());
    const Clock::time_point status = Clock::now();
    const std::string reply = PlainExchangeFrom(kOwnerHost, m_webPort, GetRequest(m_webPort, "/query_status"));
    const long long statusMs = MsSince(status);
    EXPECT_EQ(StatusOf(reply), 200) << reply;
    EXPECT_EQ(BodyOf(Ask(kOwnerHost, cookie, "/ajax_get_msettings")).find("[{"), 0u);
    std::cout << "during the attack the owner's login took " << loginMs << " ms (" << quietMs
              << " ms before it), /query_status " << statusMs << " ms\n";
    // The attack still held its connections meanwhile.
    EXPECT_EQ(slow.ClosedByServer(0, 0), refused);
    EXPECT_GE(LogLinesWith("Too many web connections from 127.0.0.3. Connection is closed"), 1);
    EXPECT_LE(LogLinesWith("Too many web connections from 127.0.0.3. Connection is closed"), 5);
}

TEST_F(HostileHost, SlowHeadsFromEightAddressesLeaveTheOwnersLoginAndStatusAnsweredWithinTwoSeconds)
{
    // Each address holds as many connections as it may, each sending one byte of a request
    // head, and opens a new one whenever the server closes one.
    const Clock::time_point start = Clock::now();
    SlowClients attack(LoopbackAddresses(3, 8), m_webPort, kPerAddress, "G");
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const int admitted = OwnerTriesServed(
        attack, [this] { return !LogIn(kOwnerHost).empty(); },
        [this] { return StatusOf(PlainExchangeFrom(kOwnerHost, m_webPort, GetRequest(m_webPort, "/query_status"))) == 200; });
    EXPECT_GE(admitted, 9);
    // The connections cut early are logged at most once a second.
    const int cutLines = LogLinesWith("Web request head from 127.0.0.");
    EXPECT_GE(cutLines, 1);
    EXPECT_LE(cutLines, MsSince(start) / 1000 + 1);
}

namespace {

enum class Ending { Reset, Silent, Partial, Garbage, Answered };

std::string OpeningOf(Ending ending, int port)
{
    switch (ending) {
    case Ending::Reset:
    case Ending::Partial:
        return "GET / HT";
    case Ending::Garbage:
        return std::string("\x01\x02\x03 \x7f\r\n\r\n", 9);
    case Ending::Answered:
        return GetRequest(port, "/");
    case Ending::Silent:
        break;
    }
    return std::string();
}

void ResetOnClose(int fd)
{
    const linger abort = {1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof(abort));
}

// One connection from 127.0.0.1 ended that way; true when the server has closed it by the
// return (a reset connection: when the reset was sent).
bool EndOneConnection(int port, Ending ending)
{
    const int fd = testing_support::ConnectFrom("127.0.0.1", port);
    if (fd < 0)
        return false;
    timeval limit = {3, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    const std::string sent = OpeningOf(ending, port);
    bool closedByServer = send(fd, sent.data(), sent.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(sent.size());
    if (ending == Ending::Reset) {
        ResetOnClose(fd);
    } else {
        if (ending == Ending::Silent || ending == Ending::Partial)
            shutdown(fd, SHUT_WR);
        char buffer[4096];
        ssize_t got = 1;
        for (int i = 0; i < 100 && got > 0; ++i)
            got = recv(fd, buffer, sizeof(buffer), 0);
        closedByServer = closedByServer && (got == 0 || (got < 0 && errno == ECONNRESET));
    }
    close(fd);
    return closedByServer;
}

// A connection from the source that sends the ending's opening and is closed at once, reset
// or not, as a browser gives up a connection it opened.
void GiveUpConnection(const char* source, int port, Ending ending)
{
    const int fd = testing_support::ConnectFrom(source, port);
    if (fd < 0)
        return;
    const std::string sent = OpeningOf(ending, port);
    send(fd, sent.data(), sent.size(), MSG_NOSIGNAL);
    if (ending == Ending::Reset)
        ResetOnClose(fd);
    close(fd);
}

} // namespace

TEST_F(HostileHost, AnAddressGetsItsWholeLimitBackHoweverItsConnectionsEnded)
{
    const Ending endings[] = {Ending::Reset, Ending::Silent, Ending::Partial, Ending::Garbage, Ending::Answered};
    for (int i = 0; i < 200; ++i)
        ASSERT_TRUE(EndOneConnection(m_webPort, endings[i % 5])) << i;
    // The reset connections' workers have seen their resets.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    IdleConnections held("127.0.0.1", m_webPort, kPerAddress + 1, {"G"});
    ASSERT_EQ(held.Opened(), kPerAddress + 1);
    EXPECT_EQ(held.ClosedByServer(2, 1000), 1);
    EXPECT_EQ(held.SendOnOpen("ET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"), kPerAddress);
    EXPECT_EQ(held.StatusesOnOpen(), std::vector<int>(kPerAddress, 401));
}

namespace {

// Stops the process until the object goes: the kernel still accepts connections meanwhile,
// and they wait in its queue.
struct Stopped {
    pid_t pid;
    explicit Stopped(pid_t stopped) : pid(stopped) { kill(pid, SIGSTOP); }
    ~Stopped() { kill(pid, SIGCONT); }
    Stopped(const Stopped&) = delete;
    Stopped& operator=(const Stopped&) = delete;
};

} // namespace

TEST_F(HostileHost, ConnectionsTheOwnersBrowserGaveUpWhileTheServiceWasStalledLeaveRoomForItsNextOnes)
{
    const std::vector<std::string> oneByte = {"G"};
    std::unique_ptr<IdleConnections> attack;
    std::unique_ptr<IdleConnections> others;
    std::unique_ptr<IdleConnections> owner;
    {
        const Stopped stalled(m_service.Pid());
        // Slow heads that hold every worker, more of them than one address may hold.
        attack = std::make_unique<IdleConnections>(kAttacker, m_webPort, kPerAddress + 4, oneByte);
        others = std::make_unique<IdleConnections>("127.0.0.4", m_webPort, CPeerAdmission::nWorkers - kPerAddress,
                                                   oneByte);
        // The browser's connections it gave up before their request head.
        for (Ending ending : {Ending::Reset, Ending::Silent, Ending::Partial, Ending::Reset, Ending::Silent,
                              Ending::Partial, Ending::Reset, Ending::Silent})
            GiveUpConnection(kOwnerHost, m_webPort, ending);
        owner = std::make_unique<IdleConnections>(kOwnerHost, m_webPort, kPerAddress,
                                                  std::vector<std::string>{GetRequest(m_webPort, "/")});
    }
    ASSERT_EQ(attack->Opened(), kPerAddress + 4);
    ASSERT_EQ(owner->Opened(), kPerAddress);
    EXPECT_GE(attack->ClosedByServer(4, 3000), 4);
    EXPECT_EQ(owner->StatusesOnOpen(), std::vector<int>(kPerAddress, 401));
    EXPECT_GE(LogLinesWith("Too many web connections from 127.0.0.3. Connection is closed"), 1);
    EXPECT_EQ(LogLinesWith("Too many web connections from 127.0.0.2."), 0);
}
