// A piece larger than the free space is answered 1006 while the device is still sending it:
// the reply must reach the device and the connection end without a reset.
#include <gtest/gtest.h>

#include <cerrno>
#include <poll.h>
#include <sys/socket.h>

#include "common/ServiceProcess.h"
#include "common/SyncTestClient.h"
#include "support/SharedService.h"

using namespace testing_support;

namespace {

const TestDevice kPhone{"Phone", "02:00:00:00:07:01", 1};

// 0 when the peer closed in order, else the errno of the failed read (-1 on a time-out).
int HowTheConnectionEnds(int fd, int timeoutMs)
{
    char buffer[4096];
    for (int waited = 0; waited < timeoutMs; waited += 100) {
        struct pollfd entry = {fd, POLLIN, 0};
        if (poll(&entry, 1, 100) <= 0)
            continue;
        const ssize_t got = recv(fd, buffer, sizeof(buffer), 0);
        if (got == 0)
            return 0;
        if (got < 0)
            return errno;
    }
    return -1;
}

} // namespace

TEST(UploadDiskFull, TheReplyArrivesAndTheRestOfThePieceIsReadBeforeTheClose)
{
    ServiceProcess service;
    const int port = FreeLoopbackPort();
    ASSERT_TRUE(server_testing::StartSyncService(service, SyncServiceConfig(port, FreeLoopbackPort(), {kPhone})));
    SyncTestClient client;
    ASSERT_TRUE(client.OpenAuthorised(port, 1, kPhone));

    // Far more than any disk here holds; the device goes on sending its bytes meanwhile.
    const UploadPiece piece{"DCIM/huge.mp4", 4, "2024-03-01 10:20:30", 0, uint64_t(1) << 50, "0"};
    ASSERT_TRUE(client.Send(2005, UploadBody(piece)));
    const std::string chunk(64 << 10, 'v');
    for (int i = 0; i < 64; ++i)
        ASSERT_TRUE(client.SendBytes(chunk.data(), chunk.size())) << "send " << i << " failed: " << errno;

    WireMessage reply;
    ASSERT_TRUE(client.ReceiveReply(reply));
    EXPECT_EQ(StatusOf(reply.body), 1006);
    EXPECT_EQ(HowTheConnectionEnds(client.Fd(), 10000), 0);
}
