// The real korvelsyncd while many addresses each ask for discovery as often as their own bound
// allows: a phone on another address that asks once a second is answered nearly every time.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "common/LoopbackSocket.h"
#include "common/ServiceProcess.h"
#include "common/SyncTestClient.h"
#include "server/DiscoveryAnswerBudget.h"
#include "support/DiscoveryWire.h"
#include "support/SharedService.h"

using namespace testing_support;
using namespace server_testing;
using Clock = std::chrono::steady_clock;

namespace {

const char kPhone[] = "127.0.0.2";
const int kSeconds = 20;

// Each of the addresses 127.0.1.1 onwards asks perSecond times a second, spread evenly, until
// the object goes; the answers they draw are read and counted.
class ManyAskers {
public:
    // Opens one UDP socket bound to each address before starting the thread, because Ask reads
    // m_fds without a lock; a socket that fails to open stays in the list as -1, which AllOpen
    // reports.
    ManyAskers(int addresses, int port, int perSecond) : m_port(port), m_perSecond(perSecond)
    {
        for (int i = 0; i < addresses; ++i)
            m_fds.push_back(UdpFrom(("127.0.1." + std::to_string(i + 1)).c_str()));
        m_thread = std::thread([this] { Ask(); });
    }
    // Stops and joins the asking thread before closing the sockets it still sends on.
    ~ManyAskers()
    {
        m_stop = true;
        m_thread.join();
        for (int fd : m_fds)
            if (fd >= 0)
                close(fd);
    }
    ManyAskers(const ManyAskers&) = delete;
    ManyAskers& operator=(const ManyAskers&) = delete;

    bool AllOpen() const
    {
        for (int fd : m_fds)
            if (fd < 0)
                return false;
        return true;
    }
    long Sent() const { return m_sent; }
    long Answers() const { return m_answers; }

private:
    void Ask()
    {
        const sockaddr_in service = Loopback(m_port);
        const std::vector<char> request = FrameMessage(1004, 3, "");
        // The gap between two sends across all sockets: with 64 addresses asking 4 a second,
        // 1000000 / 4 / 64 gives 3906 microseconds, so each address comes round once every 64 ×
        // 3906 µs, about a quarter second.
        const auto gap = std::chrono::microseconds(1000000 / m_perSecond / static_cast<int>(m_fds.size()));
        Clock::time_point next = Clock::now();
        for (size_t turn = 0; !m_stop; ++turn) {
            // Takes the sockets in turn, so every address asks at the same even rate.
            const int fd = m_fds[turn % m_fds.size()];
            // A failed send, including one on a socket that did not open, adds nothing.
            m_sent += sendto(fd, request.data(), request.size(), 0, reinterpret_cast<const sockaddr*>(&service),
                             sizeof(service)) >= 0;
            m_answers += DrainAnswers(fd);
            // Advancing from the last deadline rather than from now keeps the rate steady when a
            // send or drain runs long; sleep_until returns at once if behind.
            next += gap;
            std::this_thread::sleep_until(next);
        }
    }

    const int m_port;
    const int m_perSecond;
    std::vector<int> m_fds;
    std::atomic<bool> m_stop{false};
    std::atomic<long> m_sent{0};
    std::atomic<long> m_answers{0};
    std::thread m_thread;
};

class DiscoveryManyAddresses : public ::testing::TestWithParam<int> {};

} // namespace

TEST_P(DiscoveryManyAddresses, APhoneAskingOnceASecondIsAnsweredNearlyEveryTime)
{
    const int addresses = GetParam();
    ServiceProcess service;
    const int port = FreeLoopbackPort();
    ASSERT_TRUE(StartSyncService(service, SyncServiceConfig(port, FreeLoopbackPort(), {})));
    const int phone = UdpFrom(kPhone);
    ASSERT_GE(phone, 0);
    int answered = 0;
    long sent = 0;
    long answers = 0;
    off_t before = 0;
    double seconds = 0;
    {
        // Each address asks exactly as often as the per-address bound refills, so the askers keep
        // their shares in use for the whole run.
        const ManyAskers askers(addresses, port, static_cast<int>(CDiscoveryAnswerBudget::nPerAddressPerSecond));
        ASSERT_TRUE(askers.AllOpen());
        // A second's start lets the askers spend their first allowance before the phone's seconds
        // and the log baseline begin.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        before = service.LogBytes();
        const Clock::time_point start = Clock::now();
        for (int second = 0; second < kSeconds; ++second) {
            // Each ask carries its own number and waits 900 ms, and the sleep keeps the phone at
            // one ask a second even when an answer comes fast.
            answered += AskOnce(phone, port, 100 + second, 900);
            std::this_thread::sleep_until(start + std::chrono::seconds(second + 1));
        }
        sent = askers.Sent();
        answers = askers.Answers();
        seconds = std::chrono::duration<double>(Clock::now() - start).count();
    }
    const off_t added = service.LogBytes() - before;
    close(phone);
    std::cout << addresses << " addresses sent " << sent << " requests and drew " << answers
              << " answers; the phone was answered " << answered << " times in " << kSeconds << "; the log grew by "
              << static_cast<long long>(added * 60 / seconds) << " bytes a minute\n";
    // Allows two of the twenty asks to go unanswered.
    EXPECT_GE(answered, 18);
}

INSTANTIATE_TEST_SUITE_P(Addresses, DiscoveryManyAddresses, ::testing::Values(16, 64),
                         [](const ::testing::TestParamInfo<int>& info) { return std::to_string(info.param); });
