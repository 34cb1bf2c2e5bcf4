// A phone on a slow link: the bytes of a piece trickle in over longer than the service's
// wait for a transfer, and the piece is still received, because bytes keep coming.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "common/PatternBytes.h"
#include "common/ServiceProcess.h"
#include "common/SyncTestClient.h"
#include "support/SharedService.h"

using namespace testing_support;

namespace {

const TestDevice kPhone{"Phone", "02:00:00:00:03:02", 1};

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
