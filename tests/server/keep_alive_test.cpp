// A device connection stays while the device pings and ends after 15 seconds of silence.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "common/ServiceProcess.h"
#include "common/SyncTestClient.h"
#include "support/SharedService.h"

using namespace testing_support;

TEST(KeepAlive, PingsKeepTheConnectionAndSilenceEndsIt)
{
    const TestDevice phone{"Phone", "02:00:00:00:04:01", 1};
    ServiceProcess service;
    const int port = FreeLoopbackPort();
    ASSERT_TRUE(server_testing::StartSyncService(service, SyncServiceConfig(port, FreeLoopbackPort(), {phone})));

    SyncTestClient client;
    ASSERT_TRUE(client.OpenAuthorised(port, 1, phone));
    for (int i = 0; i < 3; ++i) {
        // The first turn sleeps 0 seconds, so the pings go out 0, 8 and 16 seconds after
        // authorisation, each gap under the 15-second limit.
        std::this_thread::sleep_for(std::chrono::seconds(i == 0 ? 0 : 8));
        ASSERT_TRUE(client.Send(kPingCommand, ""));
    }
    // 16 seconds after the authorisation the connection still serves requests.
    ASSERT_EQ(client.Request(2004, FileListBody({})), 0);
    EXPECT_TRUE(service.WaitForLog(" Ping Response"));

    // Silence is timed from the last request, so the close is expected about 15 seconds later,
    // between 14 and 17.
    const auto silent = std::chrono::steady_clock::now();
    ASSERT_TRUE(client.ClosedByPeer(20000));
    const auto waited = std::chrono::steady_clock::now() - silent;
    EXPECT_GE(waited, std::chrono::seconds(14));
    EXPECT_LE(waited, std::chrono::seconds(17));
}

TEST(KeepAlive, RefusedPieceWhoseBytesStallIsAnsweredAndEndsTheConnection)
{
    const TestDevice phone{"Phone", "02:00:00:00:04:02", 1};
    ServiceProcess service;
    const int port = FreeLoopbackPort();
    ASSERT_TRUE(server_testing::StartSyncService(service, SyncServiceConfig(port, FreeLoopbackPort(), {phone})));

    SyncTestClient client;
    ASSERT_TRUE(client.OpenAuthorised(port, 1, phone));
    // Nothing to resume at offset 5000; only 10 of the 1000 announced bytes ever come.
    const UploadPiece piece{"late.jpg", 1, "2024-03-01 10:20:30", 5000, 1000, "0"};
    // The piece at offset 5000 has nothing to resume, and after its header only 10 of the 1000
    // announced bytes follow.
    ASSERT_TRUE(client.Send(2005, UploadBody(piece)));
    ASSERT_TRUE(client.SendBytes(std::string(10, 'x').data(), 10));
    const auto stalled = std::chrono::steady_clock::now();
    WireMessage reply;
    ASSERT_TRUE(client.ReceiveReply(reply, 20000));
    EXPECT_EQ(StatusOf(reply.body), 1010);
    // The refusal 1010 comes only after about 15 seconds of stalled bytes, and the connection is
    // then closed.
    EXPECT_GE(std::chrono::steady_clock::now() - stalled, std::chrono::seconds(14));
    EXPECT_TRUE(client.ClosedByPeer(3000));
}
