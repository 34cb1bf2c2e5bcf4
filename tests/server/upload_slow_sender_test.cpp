// A phone on a slow link: the bytes of a piece trickle in over longer than the service's
// wait for a transfer, and the piece is still received, because bytes keep coming; one whose
// bytes stop is closed once it has been silent for that wait.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <iostream>
#include <thread>
#include <vector>

#include "common/JoinedThreads.h"
#include "common/PatternBytes.h"
#include "common/ServiceProcess.h"
#include "common/SyncTestClient.h"
#include "support/SharedService.h"

using namespace testing_support;

namespace {

using Clock = std::chrono::steady_clock;

const TestDevice kPhone{"Phone", "02:00:00:00:03:02", 1};
// The service's 15 s wait for a transfer, and room for a busy machine.
const int kClosedWithinMs = 25000;

long long MsSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

} // namespace

TEST(UploadSlowSender, BytesArrivingOverMoreThanTheTransferWaitAreReceived)
{
    ServiceProcess service;
    const int port = FreeLoopbackPort();
    ASSERT_TRUE(server_testing::StartSyncService(service, SyncServiceConfig(port, FreeLoopbackPort(), {kPhone})));

    // 17 slices of 2 KiB, one a second: 17 s against the 15 s wait for a transfer.
    const size_t slice = 2 << 10;
    const size_t slices = 17;
    const std::string bytes = PatternBytes(slice * slices, 7);
    const UploadPiece piece{"DCIM/IMG_1.jpg", 1, "2024-03-01 10:20:30", 0, bytes.size(), Sha256Hex(bytes)};

    SyncTestClient client;
    ASSERT_TRUE(client.OpenAuthorised(port, 1, kPhone)) << service.ReadLog();
    ASSERT_TRUE(client.Send(2005, UploadBody(piece)));
    for (size_t i = 0; i < slices; ++i) {
        if (i > 0)
            std::this_thread::sleep_for(std::chrono::seconds(1));
        ASSERT_TRUE(client.SendBytes(bytes.data() + i * slice, slice));
    }
    ASSERT_TRUE(client.ReceiveReply(client.last, 20000)) << service.ReadLog();
    EXPECT_EQ(StatusOf(client.last.body), 0) << service.ReadLog();
    EXPECT_TRUE(ReadWholeFile(service.Prefix() + "/media/KORVELSyncStorage/Phone/Photo/IMG_1.jpg") == bytes);
}

TEST(UploadSlowSender, SenderThatStopsShortAtAnyStageOfAPieceIsClosedAfterItsSilence)
{
    // Bursts that stop short of the chunk the service waits for, at every stage of a piece: a
    // first piece, a piece after a resume offset and a refused piece that is read and dropped.
    struct Case {
        const char* stage;
        uint64_t offset;
        size_t stop;
    };
    const Case cases[] = {
        {"first piece", 0, 100000},        {"first piece", 0, 170000},        {"first piece", 0, 250000},
        {"resumed piece", 1000, 100000},   {"resumed piece", 1000, 170000},   {"resumed piece", 1000, 250000},
        {"wrong resume offset", 999, 100000}, {"wrong resume offset", 999, 170000}, {"wrong resume offset", 999, 250000},
    };
    const size_t count = sizeof(cases) / sizeof(cases[0]);
    std::vector<TestDevice> devices;
    for (size_t i = 0; i < count; ++i)
        devices.push_back(TestDevice{"Silent" + std::to_string(i), "02:00:00:00:03:" + std::to_string(10 + i), 1});
    devices.push_back(kPhone);
    ServiceProcess service;
    const int port = FreeLoopbackPort();
    ASSERT_TRUE(server_testing::StartSyncService(service, SyncServiceConfig(port, FreeLoopbackPort(), devices)));

    const std::string start = PatternBytes(1000, 3);
    const std::string rest = PatternBytes(1 << 20, 4);
    std::vector<long long> closedAfterMs(count, -1);
    // After a failed assertion the service ends first, so that no sender waits out its silence.
    JoinedThreads senders([&] {
        if (::testing::Test::HasFatalFailure())
            service.Kill();
    });
    for (size_t i = 0; i < count; ++i) {
        senders.Start([&, i] {
            const Case& c = cases[i];
            // Each from an address of its own: one address holds only a few connections before
            // they are authorised.
            const std::string host = "127.0.0." + std::to_string(10 + i);
            SyncTestClient client;
            if (!client.OpenAuthorised(port, 1, devices[i], "0000", host.c_str()))
                return;
            const UploadPiece first{"DCIM/IMG_1.jpg", 1, "2024-03-01 10:20:30", 0, start.size(), "0"};
            if (c.offset != 0 && client.SendPiece(first, start.data(), start.size()) != 0)
                return;
            const UploadPiece piece{"DCIM/IMG_1.jpg", 1, "2024-03-01 10:20:30", c.offset, rest.size(), "0"};
            if (!client.Send(2005, UploadBody(piece)) || !client.SendBytes(rest.data(), c.stop))
                return;
            const Clock::time_point silent = Clock::now();
            if (client.ClosedByPeer(kClosedWithinMs))
                closedAfterMs[i] = MsSince(silent);
        });
    }
    // A known phone still uploads while they hang on.
    const std::string bytes = PatternBytes(300000, 5);
    SyncTestClient phone;
    ASSERT_TRUE(phone.OpenAuthorised(port, 1, kPhone, "0000", "127.0.0.2"));
    EXPECT_EQ(phone.SendPiece({"DCIM/IMG_2.jpg", 1, "2024-03-01 10:20:30", 0, bytes.size(), Sha256Hex(bytes)},
                              bytes.data(), bytes.size()),
              0);
    senders.StopAndJoin();
    for (size_t i = 0; i < count; ++i) {
        std::cout << cases[i].stage << " stopped after " << cases[i].stop << " bytes: closed after "
                  << closedAfterMs[i] << " ms of silence\n";
        EXPECT_GE(closedAfterMs[i], 14000) << cases[i].stage << " " << cases[i].stop;
    }
    EXPECT_TRUE(ReadWholeFile(service.Prefix() + "/media/KORVELSyncStorage/Phone/Photo/IMG_2.jpg") == bytes);
}
