// The real korvelsyncd against hostile hosts on many loopback addresses (a LAN host can take
// several), while the owner and the phone try to work.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <poll.h>
#include <regex>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "common/LoopbackSocket.h"
#include "common/ServiceProcess.h"
#include "common/SyncTestClient.h"
#include "support/DeviceClient.h"
#include "support/OwnerPage.h"
#include "support/SharedService.h"

using namespace testing_support;
using Clock = std::chrono::steady_clock;

namespace {

const TestDevice kPhone{"Phone", "02:00:00:00:0e:01", 1};
const char kPhoneHost[] = "127.0.0.2";

long long MsSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Ends the connection with a reset, so that neither end keeps it in TIME_WAIT: the thousands
// of connections of an attack would otherwise linger in the kernel's table for a minute.
void Reset(int fd)
{
    const linger abrupt = {1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &abrupt, sizeof(abrupt));
}

// A MAC address of its own for each n.
std::string GuessMac(int n)
{
    char mac[18];
    std::snprintf(mac, sizeof(mac), "06:00:%02x:%02x:%02x:%02x", (n >> 24) & 0xFF, (n >> 16) & 0xFF, (n >> 8) & 0xFF,
                  n & 0xFF);
    return mac;
}

// The nth of many loopback addresses: 127.0.2.1, ..., 127.0.2.250, 127.0.3.1, ...
std::string ManyHostsAddress(int n) { return "127.0." + std::to_string(2 + n / 250) + "." + std::to_string(1 + n % 250); }

// Connections that shake hands and then wait, count of them from each address, on a thread of
// their own until the object goes; with renew, each is opened again as soon as the service
// closes it.
class HeldHandshakes {
public:
    HeldHandshakes(int port, const std::vector<std::string>& addresses, int count, bool renew)
        : m_port(port), m_renew(renew)
    {
        for (const std::string& address : addresses)
            m_slots.insert(m_slots.end(), count, Slot{address, -1, false, false});
        m_thread = std::thread([this] { Run(); });
    }
    ~HeldHandshakes()
    {
        m_stop = true;
        m_thread.join();
        for (const Slot& slot : m_slots) {
            if (slot.fd >= 0) {
                Reset(slot.fd);
                close(slot.fd);
            }
        }
    }
    HeldHandshakes(const HeldHandshakes&) = delete;
    HeldHandshakes& operator=(const HeldHandshakes&) = delete;

    long Opened() const { return m_opened; }
    // Connections open whose handshake has been answered.
    int Held() const { return m_held; }
    // Waits until every connection has been opened at least once and answered or closed.
    bool AllSettled(int timeoutMs) const
    {
        return server_testing::WaitFor([this] { return m_settled >= static_cast<long>(m_slots.size()); }, timeoutMs);
    }

private:
    struct Slot {
        std::string address;
        int fd;
        bool answered;
        bool settled;
    };

    void Run()
    {
        const std::vector<char> handshake = FrameMessage(1001, 1, HandshakeRequestBody(1));
        while (!m_stop) {
            std::vector<pollfd> entries;
            for (Slot& slot : m_slots) {
                if (slot.fd < 0 && (m_renew || m_opened < static_cast<long>(m_slots.size()))) {
                    slot.fd = ConnectFrom(slot.address.c_str(), m_port);
                    slot.answered = false;
                    if (slot.fd >= 0 && send(slot.fd, handshake.data(), handshake.size(), MSG_NOSIGNAL) > 0)
                        ++m_opened;
                }
                entries.push_back({slot.fd, POLLIN, 0});
            }
            if (poll(entries.data(), entries.size(), 20) <= 0)
                continue;
            for (size_t i = 0; i < entries.size(); ++i) {
                Slot& slot = m_slots[i];
                if (entries[i].fd < 0 || !(entries[i].revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                char bytes[4096];
                const bool closed = recv(slot.fd, bytes, sizeof(bytes), MSG_DONTWAIT) <= 0;
                if (!slot.settled) {
                    slot.settled = true;
                    ++m_settled;
                }
                if (!closed && !slot.answered) {
                    slot.answered = true;
                    ++m_held;
                }
                if (closed) {
                    m_held -= slot.answered ? 1 : 0;
                    Reset(slot.fd);
                    close(slot.fd);
                    slot.fd = -1;
                }
            }
        }
    }

    int m_port;
    bool m_renew;
    std::vector<Slot> m_slots;
    std::atomic<bool> m_stop{false};
    std::atomic<long> m_opened{0};
    std::atomic<long> m_settled{0};
    std::atomic<int> m_held{0};
    std::thread m_thread;
};

class HostileHosts : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_port = FreeLoopbackPort();
        m_webPort = FreeLoopbackPort();
        ASSERT_TRUE(server_testing::StartSyncService(m_service, SyncServiceConfig(m_port, m_webPort, {kPhone})));
    }

    long long PhoneGetsIn(const char* host) const { return server_testing::PhoneGetsIn(m_port, kPhone, host); }

    ServiceProcess m_service;
    int m_port = 0;
    int m_webPort = 0;
};

} // namespace

TEST_F(HostileHosts, HandshakesHeldFromManyAddressesAndFromThePhonesOwnDoNotKeepItOut)
{
    const char phoneOwnHost[] = "127.0.0.20";
    std::vector<std::string> others;
    for (int i = 0; i < 8; ++i)
        others.push_back("127.0.0." + std::to_string(10 + i));
    struct Case {
        const char* phoneHost;
        // Eight other addresses each holding four and renewing them at once.
        bool othersHold;
        // Four held from the phone's own address, made again before each try.
        bool ownHold;
    };
    const Case cases[] = {{kPhoneHost, true, false}, {phoneOwnHost, true, true}, {phoneOwnHost, false, true}};
    const Clock::time_point attackStart = Clock::now();
    for (const Case& c : cases) {
        std::unique_ptr<HeldHandshakes> held;
        if (c.othersHold) {
            held.reset(new HeldHandshakes(m_port, others, 4, true));
            ASSERT_TRUE(held->AllSettled(10000));
        }
        int served = 0;
        int heldFromOwn = 0;
        long long slowest = 0;
        const Clock::time_point start = Clock::now();
        for (int i = 0; i < 30; ++i) {
            std::unique_ptr<HeldHandshakes> own;
            if (c.ownHold) {
                own.reset(new HeldHandshakes(m_port, {phoneOwnHost}, 4, false));
                ASSERT_TRUE(own->AllSettled(10000));
                heldFromOwn += own->Held();
            }
            const long long took = PhoneGetsIn(c.phoneHost);
            if (took >= 0) {
                ++served;
                slowest = std::max(slowest, took);
            }
        }
        std::cout << "phone from " << c.phoneHost << " served " << served << " of 30 tries in " << MsSince(start)
                  << " ms, slowest " << slowest << " ms; others' held connections opened: "
                  << (held ? held->Opened() : 0) << ", own address's answered and held at the tries: " << heldFromOwn
                  << " of " << (c.ownHold ? 120 : 0) << "\n";
        EXPECT_GE(served, 29) << c.phoneHost << (c.othersHold ? " with" : " without") << " the other addresses";
    }
    // One line a second at most for the connections closed to make room.
    const size_t lines =
        server_testing::CountOf(m_service.ReadLog(), "Not authorised yet, closed to make room for a new connection: ");
    EXPECT_GE(lines, 1u);
    EXPECT_LE(lines, static_cast<size_t>(MsSince(attackStart) / 1000 + 1));
}

TEST_F(HostileHosts, PinGuessesFromFiveHundredAddressesPairNothingAndCountAtMostFivePerPinRead)
{
    const int kAddresses = 500;
    const int kThreads = 50;
    const auto kAttack = std::chrono::seconds(60);
    std::atomic<long> tries{0};
    std::atomic<long> refusedAsWrong{0};
    std::atomic<long> locked{0};
    std::atomic<long> paired{0};
    std::atomic<long> unanswered{0};
    std::atomic<int> guess{0};
    std::vector<std::atomic<bool>> tried(kAddresses);
    const Clock::time_point start = Clock::now();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int a = t; Clock::now() - start < kAttack; a = a + kThreads < kAddresses ? a + kThreads : t) {
                // PINs in turn, each from a new device; never one the service draws, since none
                // begins with 0, so that no guess pairs by luck.
                const int n = guess++;
                SyncTestClient guesser;
                const int code = guesser.Open(m_port, 1, ManyHostsAddress(a).c_str()) == 0
                                     ? guesser.Authorise(TestDevice{"Guess" + std::to_string(n), GuessMac(n), 1},
                                                         "0" + std::to_string(100 + n % 900))
                                     : -1;
                Reset(guesser.Fd());
                ++tries;
                tried[a] = true;
                refusedAsWrong += code == 2003;
                locked += code == 101;
                paired += code == 0;
                unanswered += code == -1;
            }
        });
    }

    // Meanwhile the owner reads the page every two seconds, each read telling how many wrong
    // PINs the PIN before took, and tries the PIN shown from a phone that has shaken hands;
    // the known phone gets in.
    server_testing::OwnerPage page(m_webPort);
    int reads = 0;
    int mostCounted = 0;
    int ownerTries = 0;
    int ownerPaired = 0;
    int phoneTries = 0;
    int phoneIn = 0;
    const auto read = [&] {
        const std::string body = page.Read();
        std::smatch match;
        static const std::regex counted("PausedWrongPins:'([0-9]+)'");
        if (std::regex_search(body, match, counted))
            mostCounted = std::max(mostCounted, std::stoi(match[1].str()));
        reads += server_testing::PinOf(body).empty() ? 0 : 1;
        return server_testing::PinOf(body);
    };
    for (Clock::time_point next = start; Clock::now() - start < kAttack; next += std::chrono::seconds(2)) {
        std::this_thread::sleep_until(next);
        SyncTestClient owner;
        const bool open = owner.Open(m_port, 1, kPhoneHost) == 0;
        const std::string pin = read();
        ++ownerTries;
        ownerPaired += open && owner.Authorise(TestDevice{"Owner" + std::to_string(ownerTries),
                                                          GuessMac(0x7f000000 + ownerTries), 1},
                                               pin) == 0;
        owner.Close();
        ++phoneTries;
        phoneIn += PhoneGetsIn(kPhoneHost) >= 0;
    }
    for (std::thread& thread : threads)
        thread.join();
    read();
    const long long took = MsSince(start);
    int addresses = 0;
    for (const std::atomic<bool>& one : tried)
        addresses += one ? 1 : 0;
    const size_t budgetLines =
        server_testing::CountOf(m_service.ReadLog(), "Too many wrong PIN codes: 5 for the PIN shown, from ");
    std::cout << tries << " PIN tries from " << addresses << " addresses in " << took << " ms: " << paired
              << " paired, " << refusedAsWrong << " answered 2003, " << locked << " refused 101, " << unanswered
              << " not answered; " << reads << " reads of the page, at most " << mostCounted
              << " wrong PINs counted for one PIN, " << budgetLines << " PINs spent; the owner paired " << ownerPaired
              << " of " << ownerTries << " tries, the known phone got in " << phoneIn << " of " << phoneTries << "\n";
    EXPECT_EQ(addresses, kAddresses);
    EXPECT_EQ(paired, 0);
    EXPECT_GE(reads, 10);
    EXPECT_GT(mostCounted, 0) << "no read saw a pause";
    EXPECT_LE(mostCounted, 5);
    EXPECT_LE(budgetLines, static_cast<size_t>(reads + 1));
    // Under the attack both compete for the pool with 50 guessers at a time.
    EXPECT_GE(ownerPaired, 1);
    EXPECT_GE(phoneIn, 1);
    EXPECT_GE(PhoneGetsIn(kPhoneHost), 0);
}
