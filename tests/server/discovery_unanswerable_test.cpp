// The real korvelsyncd against discovery requests whose answers cannot be sent, forged through
// a raw socket from UDP source port 0 or from a broadcast address: a phone on another address
// is answered meanwhile, and the failed answers write at most one line a minute.
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "common/LoopbackSocket.h"
#include "common/ServiceProcess.h"
#include "common/SyncTestClient.h"
#include "support/DiscoveryWire.h"
#include "support/SharedService.h"

using namespace testing_support;
using namespace server_testing;
using Clock = std::chrono::steady_clock;

namespace {

const char kPhone[] = "127.0.0.2";

struct Forged {
    const char* name;
    const char* source;
    int sourcePort;
};

void PrintTo(const Forged& c, std::ostream* out) { *out << c.name; }

class DiscoveryUnanswerable : public ::testing::TestWithParam<Forged> {};

long long MsSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

int LinesWith(const std::string& log, const std::string& text)
{
    int lines = 0;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);)
        lines += line.find(text) != std::string::npos;
    return lines;
}

// Closes the descriptor when it goes.
struct Fd {
    int fd;
    explicit Fd(int opened) : fd(opened) {}
    ~Fd()
    {
        if (fd >= 0)
            close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

} // namespace

TEST_P(DiscoveryUnanswerable, RequestsLeaveAPhoneOnAnotherAddressAnsweredAtOnce)
{
    const Forged& c = GetParam();
    ServiceProcess service;
    const int port = FreeLoopbackPort();
    ASSERT_TRUE(StartSyncService(service, SyncServiceConfig(port, FreeLoopbackPort(), {})));
    const Fd raw(RawIpSocket());
    ASSERT_GE(raw.fd, 0) << "a raw socket needs root";
    const Fd phone(UdpFrom(kPhone));
    ASSERT_GE(phone.fd, 0);
    const std::vector<char> request = FrameMessage(1004, 5, "");
    const off_t before = service.LogBytes();
    const Clock::time_point start = Clock::now();

    // A burst of sixty, then the phone asks once a second.
    int sent = 0;
    for (int i = 0; i < 60; ++i)
        sent += SendForged(raw.fd, c.source, c.sourcePort, port, request);
    ASSERT_EQ(sent, 60);
    const long long burstMs = MsSince(start);
    const Clock::time_point asked = Clock::now();
    EXPECT_TRUE(AskOnce(phone.fd, port, 1, 4000));
    const long long answeredMs = MsSince(asked);

    // A stream of twenty a second for five seconds, the phone asking once a second meanwhile.
    int answeredInStream = 0;
    for (int second = 0; second < 5; ++second) {
        const Clock::time_point begin = Clock::now();
        for (int i = 0; i < 20; ++i) {
            sent += SendForged(raw.fd, c.source, c.sourcePort, port, request);
            std::this_thread::sleep_until(begin + std::chrono::milliseconds(25 * (i + 1)));
        }
        answeredInStream += AskOnce(phone.fd, port, 10 + second, 400);
        std::this_thread::sleep_until(begin + std::chrono::seconds(1));
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const std::string log = service.ReadLog();
    const off_t added = service.LogBytes() - before;
    std::cout << sent << " requests " << c.name << " (the first 60 in " << burstMs << " ms); the phone was answered "
              << answeredMs << " ms after the burst, and " << answeredInStream << " of 5 times during the stream; "
              << added << " bytes of log in " << seconds << " s\n";
    EXPECT_LT(answeredMs, 4000);
    EXPECT_EQ(answeredInStream, 5);
    EXPECT_EQ(LinesWith(log, "sendto() failed"), 1) << log;
    EXPECT_EQ(LinesWith(log, "recvfrom() failed"), 0) << log;
    EXPECT_LT(added, 20000);
}

INSTANTIATE_TEST_SUITE_P(Sources, DiscoveryUnanswerable,
                         ::testing::Values(Forged{"FromPortZero", "127.0.0.9", 0},
                                           // The kernel refuses to send to a broadcast address.
                                           Forged{"FromABroadcastAddress", "127.255.255.255", 5000}),
                         [](const ::testing::TestParamInfo<Forged>& info) { return info.param.name; });
