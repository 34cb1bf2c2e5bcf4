// The real korvelsyncd with known devices in its config.cfg and a device over loopback:
// discovery, handshake, pairing by PIN and uploads that land in the device's folder.
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "common/PatternBytes.h"
#include "support/SharedService.h"
#include "common/ServiceProcess.h"
#include "common/SyncTestClient.h"
#include "support/DeviceClient.h"

using namespace testing_support;

namespace {

// Known Phone and Winner are in config.cfg; Stranger is not.
const TestDevice kKnown{"Known Phone", "02:00:00:00:01:01", 1};
const TestDevice kWinner{"Winner", "02:00:00:00:01:02", 0};
const TestDevice kStranger{"Stranger", "02:00:00:00:01:03", 1};
// The Unix time of the date used in the uploads, to compare with file modification times.
const time_t kDateSeconds = 1709288430;  // 2024-03-01 10:20:30 UTC
// A second date, used to upload another version of an already stored file.
const char kOtherDate[] = "2023-01-02 03:04:05";

// True for any path stat can reach, file or directory; Stored(device, "") tests the device's
// folder.
bool Exists(const std::string& path)
{
    struct stat status;
    return stat(path.c_str(), &status) == 0;
}

class SyncSession : public server_testing::SharedSyncService {
protected:
    static void SetUpTestSuite()
    {
        StartService([](int port) { return SyncServiceConfig(port, FreeLoopbackPort(), {kKnown, kWinner}); });
    }

    static std::string Stored(const TestDevice& device, const std::string& relative)
    {
        // The device's name, not its MAC, names its folder under the storage root.
        return s_service->Prefix() + "/media/KORVELSyncStorage/" + device.name + "/" + relative;
    }

    static int Upload(SyncTestClient& client, UploadPiece piece, const std::string& bytes)
    {
        // Size is taken from the bytes, so callers leave it 0 in the piece they pass.
        piece.size = bytes.size();
        return client.SendPiece(piece, bytes.data(), bytes.size());
    }
};

} // namespace

TEST_F(SyncSession, DiscoveryAndHandshake)
{
    WireMessage answer;
    // UDP discovery on the suite's port answers 1005 with status 0 and a server id.
    ASSERT_TRUE(Discover(s_port, answer));
    EXPECT_EQ(answer.command, 1005);
    EXPECT_EQ(StatusOf(answer.body), 0);
    const std::string serverId = AttributeOf(answer.body, "DiscoveryResponse", "serverid");
    EXPECT_FALSE(serverId.empty());

    SyncTestClient client;
    // Open returns 0 after the handshake reply, which must carry version 4.0 and the same server
    // id as discovery.
    ASSERT_EQ(client.Open(s_port, 1), 0);
    EXPECT_EQ(client.last.command, kReplyCommand);
    EXPECT_EQ(AttributeOf(client.last.body, "HandShakeResponse", "versionmajor"), "4");
    EXPECT_EQ(AttributeOf(client.last.body, "HandShakeResponse", "versionminor"), "0");
    EXPECT_EQ(AttributeOf(client.last.body, "HandShakeResponse", "serverid"), serverId);
}

TEST_F(SyncSession, KnownDeviceIsAcceptedAndANewOneNeedsThePin)
{
    SyncTestClient browse;
    ASSERT_EQ(browse.Open(s_port, 0), 0);
    // A device already in the config is accepted even with a wrong PIN, and the reply holds one
    // AuthorizationResponse.
    EXPECT_EQ(browse.Authorise(kKnown, "not a pin"), 0);
    EXPECT_EQ(ElementCount(browse.last.body, "AuthorizationResponse"), 1u);

    SyncTestClient stranger;
    ASSERT_EQ(stranger.Open(s_port, 1), 0);
    // An unknown device with a wrong PIN gets 2003, is disconnected and gets no storage folder.
    EXPECT_EQ(stranger.Authorise(kStranger, "wrong"), 2003);
    EXPECT_TRUE(stranger.ClosedByPeer(5000));
    EXPECT_FALSE(Exists(Stored(kStranger, "")));
}

TEST_F(SyncSession, UploadsInOnePieceAndInSeveral)
{
    SyncTestClient client;
    OpenAuthorised(client, 1, kKnown);
    const std::string photo = testing_support::PatternBytes(300000, 1);
    // Type 1 lands in Photo with the device's folders dropped: DCIM/Camera/IMG_1.jpg becomes
    // Photo/IMG_1.jpg.
    ASSERT_EQ(Upload(client, {"DCIM/Camera/IMG_1.jpg", 1, "2024-03-01 10:20:30", 0, 0, Sha256Hex(photo)}, photo), 0);
    EXPECT_EQ(ReadWholeFile(Stored(kKnown, "Photo/IMG_1.jpg")), photo);
    struct stat status;
    ASSERT_EQ(stat(Stored(kKnown, "Photo/IMG_1.jpg").c_str(), &status), 0);
    // The file's modification time is set from the piece's date, 1709288430.
    EXPECT_EQ(status.st_mtime, kDateSeconds);

    const std::string video = testing_support::PatternBytes(5 << 20, 2);
    const std::string hash = Sha256Hex(video);
    // Cuts at 0, 1000, 3145728 and 5242880 give pieces of 1000, 3144728 and 2097152 bytes, each
    // sent at its own offset.
    const size_t cuts[] = {0, 1000, 3 << 20, video.size()};
    for (int i = 0; i < 3; ++i) {
        const std::string part = video.substr(cuts[i], cuts[i + 1] - cuts[i]);
        // Only the last piece carries the real hash; the earlier ones carry "0" in its place.
        ASSERT_EQ(Upload(client, {"clips/v.mp4", 4, "2024-03-01 10:20:30", cuts[i], 0, i == 2 ? hash : "0"}, part), 0)
            << i;
    }
    EXPECT_EQ(ReadWholeFile(Stored(kKnown, "Video/v.mp4")), video);
    // Once the last piece completes the file, its _tmp file is gone.
    EXPECT_FALSE(Exists(Stored(kKnown, "Video/v.mp4_tmp")));

    // The end-of-file request finishes a file whose pieces have all arrived.
    const std::string doc = testing_support::PatternBytes(4000, 3);
    // Type 64 stores under Custom and keeps the device's folders; with hash "0" the file waits for
    // the 2010 request that carries its hash.
    ASSERT_EQ(Upload(client, {"docs/a b.pdf", 64, "2024-03-01 10:20:30", 0, 0, "0"}, doc), 0);
    UploadPiece end{"docs/a b.pdf", 64, "2024-03-01 10:20:30", 0, 0, Sha256Hex(doc)};
    ASSERT_EQ(client.Request(2010, UploadBody(end)), 0);
    EXPECT_EQ(AttributeOf(client.last.body, "EndFileReceive", "path"), "docs/a b.pdf");
    EXPECT_EQ(ReadWholeFile(Stored(kKnown, "Custom/docs/a b.pdf")), doc);
}

TEST_F(SyncSession, MismatchAndRefusedPiecesKeepTheConnection)
{
    SyncTestClient client;
    OpenAuthorised(client, 1, kKnown);
    const std::string bytes = testing_support::PatternBytes(100000, 4);
    // A piece whose hash does not match gets 1004 and leaves neither the file nor its _tmp.
    EXPECT_EQ(Upload(client, {"bad.jpg", 1, "2024-03-01 10:20:30", 0, 0, std::string(64, 'a')}, bytes), 1004);
    EXPECT_FALSE(Exists(Stored(kKnown, "Photo/bad.jpg")));
    EXPECT_FALSE(Exists(Stored(kKnown, "Photo/bad.jpg_tmp")));

    // No partial file to resume: refused after its bytes have been read, then a good piece.
    EXPECT_EQ(Upload(client, {"late.jpg", 1, "2024-03-01 10:20:30", 5000, 0, "0"}, bytes), 1010);
    // A path climbing out of storage gets 1003, and the same connection then takes the good piece.
    EXPECT_EQ(Upload(client, {"../../outside.jpg", 64, "2024-03-01 10:20:30", 0, 0, Sha256Hex(bytes)}, bytes), 1003);
    EXPECT_EQ(Upload(client, {"good.jpg", 1, "2024-03-01 10:20:30", 0, 0, Sha256Hex(bytes)}, bytes), 0);
    EXPECT_EQ(ReadWholeFile(Stored(kKnown, "Photo/good.jpg")), bytes);
    EXPECT_FALSE(Exists(s_service->Prefix() + "/media/outside.jpg"));
}

TEST_F(SyncSession, StoredFileWithAnotherDateIsMovedAside)
{
    SyncTestClient client;
    OpenAuthorised(client, 1, kKnown);
    const std::string first = testing_support::PatternBytes(1000, 5), second = testing_support::PatternBytes(2000, 6);
    ASSERT_EQ(Upload(client, {"Shot.png", 2, "2024-03-01 10:20:30", 0, 0, Sha256Hex(first)}, first), 0);
    // Same name, another date: the new bytes take the name, and the old file is renamed with its
    // own date, 20240301_102030, before the extension.
    ASSERT_EQ(Upload(client, {"Shot.png", 2, kOtherDate, 0, 0, Sha256Hex(second)}, second), 0);
    EXPECT_EQ(ReadWholeFile(Stored(kKnown, "Screenshot/Shot.png")), second);
    EXPECT_EQ(ReadWholeFile(Stored(kKnown, "Screenshot/Shot - 20240301_102030.png")), first);
}

TEST_F(SyncSession, SyncFolderFileOfADeviceWhoseSyncFolderWinsIsReplaced)
{
    SyncTestClient client;
    OpenAuthorised(client, 1, kWinner);
    const std::string first = testing_support::PatternBytes(1000, 7), second = testing_support::PatternBytes(1500, 8);
    ASSERT_EQ(Upload(client, {"notes/todo.txt", 128, "2024-03-01 10:20:30", 0, 0, Sha256Hex(first)}, first), 0);
    // In the Sync Folder of a device whose content wins, the second upload overwrites the first
    // with no dated or Copy file beside it.
    ASSERT_EQ(Upload(client, {"notes/todo.txt", 128, kOtherDate, 0, 0, Sha256Hex(second)}, second), 0);
    EXPECT_EQ(ReadWholeFile(Stored(kWinner, "Sync Folder/notes/todo.txt")), second);
    EXPECT_FALSE(Exists(Stored(kWinner, "Sync Folder/notes/todo - 20240301_102030.txt")));
    EXPECT_FALSE(Exists(Stored(kWinner, "Sync Folder/notes/todo - Copy.txt")));
}

TEST_F(SyncSession, EndOfSyncWritesTheHashStore)
{
    SyncTestClient client;
    OpenAuthorised(client, 1, kWinner);
    const std::string bytes = testing_support::PatternBytes(777, 9);
    ASSERT_EQ(Upload(client, {"hashed.jpg", 1, "2024-03-01 10:20:30", 0, 0, Sha256Hex(bytes)}, bytes), 0);
    ASSERT_EQ(client.Request(2006, SyncCompletedBody("2024-06-01 12:00:00")), 0);
    // The hash store is written behind the reply.
    std::string hashes;
    EXPECT_TRUE(server_testing::WaitFor(
        [&] {
            hashes = ReadWholeFile(s_service->ConfigDir() + "/hashes.cfg");
            return hashes.find(Sha256Hex(bytes)) != std::string::npos;
        },
        5000))
        << hashes;
    EXPECT_NE(hashes.find("hashed.jpg"), std::string::npos);
    // The date from 2006 is also in config.cfg.
    EXPECT_NE(ReadWholeFile(s_service->ConfigDir() + "/config.cfg").find("2024-06-01 12:00:00"), std::string::npos);
}

TEST_F(SyncSession, PieceWithoutASizeIsRefusedAndEndsTheConnection)
{
    SyncTestClient client;
    OpenAuthorised(client, 1, kKnown);
    std::string body = UploadBody({"nosize.jpg", 1, "2024-03-01 10:20:30", 0, 10, "0"});
    // Removing the packetsize attribute leaves a piece with no size. Unlike the path refusal, this
    // 1003 also closes the connection.
    body.erase(body.find(" packetsize=\"10\""), std::string(" packetsize=\"10\"").size());
    ASSERT_EQ(client.Request(2005, body), 1003);
    EXPECT_TRUE(client.ClosedByPeer(5000));
}
