// The real korvelsyncd against a flood of discovery datagrams from one socket, valid requests
// and one-byte garbage: the log grows by less than a megabyte a minute, the flood draws a few
// answers a second, and a phone's discovery from another address is answered at once.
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
#include "platform/Log.h"
#include "server/DiscoveryAnswerBudget.h"
#include "support/DiscoveryWire.h"
#include "support/SharedService.h"

using namespace testing_support;
using server_testing::DrainAnswers;
using server_testing::UdpFrom;
using Clock = std::chrono::steady_clock;

namespace {

const char kFloodHost[] = "127.0.0.3";
const int kFloodSeconds = 20;

struct FloodCase {
    const char* name;
    std::vector<char> datagram;
};

void PrintTo(const FloodCase& c, std::ostream* out) { *out << c.name; }

class DiscoveryFlood : public ::testing::TestWithParam<FloodCase> {};

} // namespace

TEST_P(DiscoveryFlood, AddsLessThanAMegabyteAMinuteToTheLogAndAPhoneIsAnsweredAtOnce)
{
    const FloodCase& c = GetParam();
    ServiceProcess service;
    const int port = FreeLoopbackPort();
    ASSERT_TRUE(server_testing::StartSyncService(service, SyncServiceConfig(port, FreeLoopbackPort(), {})));
    const int fd = UdpFrom(kFloodHost);
    ASSERT_GE(fd, 0);
    const sockaddr_in target = Loopback(port);
    const off_t before = service.LogBytes();
    const Clock::time_point start = Clock::now();

    std::atomic<bool> stop{false};
    std::atomic<long> sent{0};
    long answers = 0;
    std::thread flood([&] {
        while (!stop) {
            for (int i = 0; i < 64; ++i)
                if (sendto(fd, c.datagram.data(), c.datagram.size(), 0, reinterpret_cast<const sockaddr*>(&target),
                           sizeof(target)) >= 0)
                    ++sent;
            answers += DrainAnswers(fd);
        }
    });
    // The phone looks for the service every two seconds, from 127.0.0.1.
    std::vector<long long> waits;
    while (Clock::now() - start < std::chrono::seconds(kFloodSeconds)) {
        const Clock::time_point asked = Clock::now();
        WireMessage answer;
        waits.push_back(Discover(port, answer, 5000) && answer.command == 1005
                            ? std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked).count()
                            : -1);
        std::this_thread::sleep_for(std::chrono::seconds(2));
    }
    stop = true;
    flood.join();
    // Answers to requests still queued at the service when the flood stopped.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    answers += DrainAnswers(fd);
    close(fd);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const off_t added = service.LogBytes() - before;

    std::cout << c.name << ": " << sent << " datagrams in " << seconds << " s drew " << answers
              << " answers and added " << added << " bytes to the log (" << static_cast<long long>(added * 60 / seconds)
              << " a minute); the phone waited";
    for (const long long ms : waits)
        std::cout << " " << ms;
    std::cout << " ms\n";
    EXPECT_LT(added * 60 / seconds, 1000000);
    EXPECT_LE(answers, static_cast<long>(CDiscoveryAnswerBudget::nPerAddressAtOnce +
                                         CDiscoveryAnswerBudget::nPerAddressPerSecond * seconds + 1));
    for (const long long ms : waits) {
        // Asked again every 200 ms until answered; the flood may fill the service's socket
        // buffer, so that an ask is lost now and then.
        EXPECT_GE(ms, 0);
        EXPECT_LT(ms, 3000);
    }
}

INSTANTIATE_TEST_SUITE_P(Datagrams, DiscoveryFlood,
                         ::testing::Values(FloodCase{"ValidRequests", FrameMessage(1004, 9, "")},
                                           FloodCase{"OneByteOfGarbage", std::vector<char>(1, 'x')}),
                         [](const ::testing::TestParamInfo<FloodCase>& info) { return info.param.name; });
