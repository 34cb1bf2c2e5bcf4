// The real korvelsyncd against one hostile host (127.0.0.1) on the LAN, while a phone
// (127.0.0.2) tries to work: connections that never authorise, bodies meant for the log.
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <regex>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "common/LoopbackSocket.h"
#include "common/ServiceProcess.h"
#include "common/SyncTestClient.h"
#include "support/DeviceClient.h"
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

// The tests share one service, and so the share of its log that connections not authorised yet
// may take: those that read such lines come after the thirty seconds of the trickling one.
class HostilePeer : public server_testing::SharedSyncService {
protected:
    static void SetUpTestSuite()
    {
        StartService([](int port) { return SyncServiceConfig(port, FreeLoopbackPort(), {kPhone}); });
    }

    static long long PhoneGetsIn() { return server_testing::PhoneGetsIn(s_port, kPhone, kPhoneHost); }

    // The bytes of the lock-out lines ("Too many wrong PIN codes") written after the offset.
    static off_t LockOutBytesSince(off_t offset)
    {
        std::istringstream lines(s_service->ReadLog().substr(static_cast<size_t>(offset)));
        off_t bytes = 0;
        std::string line;
        while (std::getline(lines, line)) {
            if (line.find("Too many wrong PIN codes") != std::string::npos)
                bytes += static_cast<off_t>(line.size() + 1);
        }
        return bytes;
    }

    static off_t LogSize()
    {
        struct stat st = {};
        return stat(s_service->LogFile().c_str(), &st) == 0 ? st.st_size : 0;
    }
};

} // namespace

TEST_F(HostilePeer, HandshakeOnlyConnectionsDoNotKeepAPhoneOut)
{
    // Fifteen connections that shake hands and then wait, redone as they are closed: the
    // address holds four of them at a time, each new one taking the place of its first.
    std::vector<std::unique_ptr<SyncTestClient>> attackers;
    for (int i = 0; i < 15; ++i) {
        attackers.emplace_back(new SyncTestClient);
        EXPECT_EQ(attackers.back()->Open(s_port, 1), 0);
    }
    int held = 0;
    for (auto& attacker : attackers)
        held += attacker->ClosedByPeer(500) ? 0 : 1;
    EXPECT_LE(held, 4);

    int served = 0;
    long long slowest = 0;
    for (int i = 0; i < 14; ++i) {
        for (auto& attacker : attackers) {
            if (attacker->Fd() < 0 || attacker->ClosedByPeer(1))
                attacker->Open(s_port, 1);
        }
        const long long took = PhoneGetsIn();
        if (took >= 0) {
            ++served;
            slowest = std::max(slowest, took);
        }
    }
    std::cout << "phone served " << served << " of 14 tries during the attack, slowest " << slowest << " ms\n";
    EXPECT_EQ(served, 14);
    EXPECT_NE(s_service->ReadLog().find("Not authorised yet, closed to make room for a new connection: "),
              std::string::npos);
    EXPECT_NE(s_service->ReadLog().find("-SY from 127.0.0.1"), std::string::npos);
}

TEST_F(HostilePeer, ConnectionThatTricklesAndNeverAuthorisesIsClosedAfterThirtySeconds)
{
    SyncTestClient slow;
    const Clock::time_point admitted = Clock::now();
    ASSERT_EQ(slow.Open(s_port, 1), 0);
    // An authorisation that announces a body and then sends one byte of it every 3 seconds.
    const std::vector<char> frame = FrameMessage(1002, 9, std::string(1000, ' '));
    ASSERT_TRUE(slow.SendBytes(frame.data(), 16));
    bool closed = false;
    for (size_t sent = 16; sent < frame.size() && MsSince(admitted) < 45000; ++sent) {
        if (slow.ClosedByPeer(3000)) {
            closed = true;
            break;
        }
        if (!slow.SendBytes(&frame[sent], 1))
            break;
    }
    const long long openFor = MsSince(admitted);
    std::cout << "trickling connection closed after " << openFor << " ms\n";
    EXPECT_TRUE(closed || slow.ClosedByPeer(1000));
    EXPECT_GE(openFor, 29000);
    EXPECT_LE(openFor, 34000);
    EXPECT_NE(s_service->ReadLog().find(" Not authorised within 30 seconds. Peer: 127.0.0.1"), std::string::npos);
    EXPECT_GE(PhoneGetsIn(), 0);
}

TEST_F(HostilePeer, BodyWithALineFeedAndAFakeStampStaysOnItsOwnLine)
{
    const std::string forged = "\n2024-01-01 00:00:00  -  12345-SY Client is forged\x1b[2J";
    SyncTestClient client;
    ASSERT_EQ(client.Open(s_port, 1), 0);
    ASSERT_TRUE(client.Send(1002, std::string(kXmlHead) + "<Root>" + forged + "</Root>"));
    EXPECT_TRUE(client.ClosedByPeer(5000));
    ASSERT_TRUE(server_testing::WaitFor(
        [&] { return s_service->ReadLog().find("Client is forged") != std::string::npos; }, 3000));

    const std::regex stamped(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}  -  .*)");
    std::istringstream lines(s_service->ReadLog());
    std::string line;
    int carrying = 0;
    while (std::getline(lines, line)) {
        EXPECT_TRUE(std::regex_match(line, stamped)) << line;
        EXPECT_NE(line.compare(0, 19, "2024-01-01 00:00:00"), 0) << line;
        if (line.find("Client is forged") != std::string::npos) {
            ++carrying;
            EXPECT_NE(line.find(" Command Body: <Root>\\n2024-01-01 00:00:00  -  12345-SY Client is forged\\x1B[2J"),
                      std::string::npos)
                << line;
        }
    }
    EXPECT_EQ(carrying, 1);
}

TEST_F(HostilePeer, RefusedLargeBodyAddsLittleToTheLog)
{
    const std::string body = AuthoriseBody(TestDevice{std::string(65000, 'A'), "02:00:00:00:0e:99", 1}, "1");
    ASSERT_GT(body.size(), 65000u);
    ASSERT_LE(body.size(), 65536u);
    const int kBodies = 20;
    off_t largest = 0;
    const off_t before = LogSize();
    for (int i = 0; i < kBodies; ++i) {
        SyncTestClient client;
        ASSERT_EQ(client.Open(s_port, 1), 0);
        // What the body and its refusal add, up to the reply; the lines of a lock-out, written
        // once for a run of wrong PINs, aside.
        const off_t start = LogSize();
        WireMessage reply;
        ASSERT_TRUE(client.Send(1002, body));
        ASSERT_TRUE(client.ReceiveReply(reply, 5000));
        EXPECT_NE(StatusOf(reply.body), 0);
        largest = std::max(largest, LogSize() - start - LockOutBytesSince(start));
    }
    std::cout << "a refused " << body.size() << "-byte body added at most " << largest << " bytes to the log; "
              << kBodies << " of them " << (LogSize() - before) << " bytes with their handshakes\n";
    // The body's line carries its first 1,024 bytes and its length; its refusal adds one reply line.
    EXPECT_LE(largest, 1536);
    std::istringstream lines(s_service->ReadLog());
    std::string line;
    int bodyLines = 0;
    while (std::getline(lines, line)) {
        if (line.find(" Command Body: <Root><Device name=\"AAA") == std::string::npos)
            continue;
        ++bodyLines;
        EXPECT_LE(line.size(), 1124u);
        EXPECT_NE(line.find("... (" + std::to_string(body.size()) + " bytes)"), std::string::npos);
    }
    EXPECT_EQ(bodyLines, kBodies);
}
