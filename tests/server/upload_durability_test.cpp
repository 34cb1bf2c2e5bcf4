// What a received file's reply promises: the file is on disk whole before its 0, whatever
// happens to the service right after; the device's dates may follow later, but a normal stop
// still writes them.
#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>

#include "common/ServiceProcess.h"
#include "common/SyncTestClient.h"
#include "support/BrowseWire.h"
#include "support/DeviceClient.h"

using namespace testing_support;
using namespace browse_test;

namespace {

const TestDevice kPhone{"Phone", "02:00:00:00:0d:01", 1};
const std::string kBytes = "a small photo that must survive a kill right after its reply";

class UploadDurability : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_port = FreeLoopbackPort();
        ASSERT_EQ(mkdir((m_service.Prefix() + "/media/KORVELSyncStorage").c_str(), 0755), 0);
        m_service.WriteConfig(SyncServiceConfig(m_port, FreeLoopbackPort(), {kPhone}));
        StartService();
    }

    void StartService()
    {
        const size_t started = server_testing::CountOf(m_service.ReadLog(), "UDP Thread is waiting");
        m_service.Start();
        ASSERT_TRUE(server_testing::WaitFor(
            [&] { return server_testing::CountOf(m_service.ReadLog(), "UDP Thread is waiting") > started; }, 10000))
            << m_service.ReadLog();
    }

    // A sync connection of the known device; its PIN is not the one the service shows, so
    // only an intact device record lets it in.
    void OpenSync(SyncTestClient& client)
    {
        ASSERT_TRUE(server_testing::WaitFor([&] { return client.OpenAuthorised(m_port, 1, kPhone, "0000"); }, 10000))
            << m_service.ReadLog();
    }

    int UploadSmallPhoto(SyncTestClient& client)
    {
        const UploadPiece piece{"DCIM/IMG_1.jpg", 1, "2024-03-01 10:20:30", 0, kBytes.size(), Sha256Hex(kBytes)};
        return client.SendPiece(piece, kBytes.data(), kBytes.size());
    }

    std::string Stored() const { return m_service.Prefix() + "/media/KORVELSyncStorage/Phone/Photo/IMG_1.jpg"; }
    std::string Config() const { return ReadWholeFile(m_service.ConfigDir() + "/config.cfg"); }
    std::string Hashes() const { return ReadWholeFile(m_service.ConfigDir() + "/hashes.cfg"); }
    std::string HashEntry() const { return "<File path=\"Photo/IMG_1.jpg\" hash=\"" + Sha256Hex(kBytes) + "\"/>"; }

    ServiceProcess m_service;
    int m_port = 0;
};

} // namespace

TEST_F(UploadDurability, AKillRightAfterTheReplyKeepsTheFileItsHashAndTheDeviceRecord)
{
    {
        SyncTestClient client;
        OpenSync(client);
        ASSERT_EQ(UploadSmallPhoto(client), 0);
        m_service.Kill();
    }
    EXPECT_EQ(ReadWholeFile(Stored()), kBytes);
    struct stat status;
    EXPECT_NE(stat((Stored() + "_tmp").c_str(), &status), 0);
    EXPECT_NE(Config().find("{DeviceMAC} = \"" + kPhone.mac + "\""), std::string::npos) << Config();

    StartService();
    SyncTestClient client;
    OpenSync(client);
    // Stored with its date: the device is not asked for it again.
    const ListedFile listed{"/sdcard/DCIM/IMG_1.jpg", "DCIM/IMG_1.jpg", 1, "2024-03-01 10:20:30"};
    ASSERT_EQ(client.Request(2004, FileListBody({listed})), 0);
    EXPECT_EQ(ElementCount(client.last.body, "File"), 0u) << client.last.body;
    ASSERT_EQ(client.Request(1501, ListRequestBody(kPhone.mac, 1)), 0);
    const std::map<std::string, ListedEntry> entries = ByOwnerAndPath(ListedEntries(client.last.body));
    ASSERT_EQ(entries.count(kPhone.mac + " IMG_1.jpg"), 1u) << client.last.body;
    EXPECT_EQ(entries.at(kPhone.mac + " IMG_1.jpg").hash, Sha256Hex(kBytes));

    ASSERT_EQ(client.Request(2006, SyncCompletedBody("2024-05-06 07:08:09")), 0);
    EXPECT_TRUE(server_testing::WaitFor([&] { return Hashes().find(HashEntry()) != std::string::npos; }, 5000))
        << Hashes();
    EXPECT_NE(Config().find("{SyncDate} = \"2024-05-06 07:08:09\""), std::string::npos);
}

TEST_F(UploadDurability, ANormalStopWritesTheTransferDateAndTheHashes)
{
    SyncTestClient client;
    OpenSync(client);
    ASSERT_EQ(UploadSmallPhoto(client), 0);
    ASSERT_EQ(kill(m_service.Pid(), SIGTERM), 0);
    const int status = m_service.WaitForExit(10000);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    EXPECT_NE(m_service.ReadLog().find("Service stopped."), std::string::npos);
    EXPECT_EQ(Config().find("{TransferDate} = \"1970-01-01 00:00:00\""), std::string::npos) << Config();
    EXPECT_NE(Config().find("{TransferDate} = \""), std::string::npos) << Config();
    EXPECT_NE(Hashes().find(HashEntry()), std::string::npos) << Hashes();
}

TEST_F(UploadDurability, TheTransferDateFollowsWithinSecondsWhileTheConnectionStaysOpen)
{
    SyncTestClient client;
    OpenSync(client);
    ASSERT_EQ(UploadSmallPhoto(client), 0);
    EXPECT_TRUE(server_testing::WaitFor(
        [&] { return Config().find("{TransferDate} = \"1970-01-01 00:00:00\"") == std::string::npos; }, 10000))
        << Config();
}
