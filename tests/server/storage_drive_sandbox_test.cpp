// The service as its unit confines it, with no block device in its /dev, keeps the storage folder
// of a drive as it does with the machine's /dev: the drive back through another loop device is the folder again by itself; another
// drive through the same loop device, and an empty folder at the path, are other folders that no
// upload reaches until the owner recreates the folder.
#include <gtest/gtest.h>

#include <chrono>
#include <dirent.h>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <boost/filesystem/operations.hpp>

#include "common/LoopDrive.h"
#include "common/PatternBytes.h"
#include "common/PrivateDevices.h"
#include "common/ServiceProcess.h"
#include "common/SyncTestClient.h"
#include "support/OwnerPage.h"
#include "web/support/WebClient.h"

using namespace testing_support;

namespace {

const TestDevice kPhone{"Phone", "02:00:00:00:44:01", 1};
const char kDate[] = "2024-03-01 10:20:30";
const int kBackWithinMs = 3000;
const std::set<std::string> kPrivateDevices{"full", "null", "pts", "random", "shm", "tty", "urandom", "zero"};

// What the process sees in its /dev.
std::set<std::string> DevicesOf(pid_t pid)
{
    std::set<std::string> names;
    DIR* folder = opendir(("/proc/" + std::to_string(pid) + "/root/dev").c_str());
    for (dirent* entry = folder ? readdir(folder) : nullptr; entry != nullptr; entry = readdir(folder))
        if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..")
            names.insert(entry->d_name);
    if (folder)
        closedir(folder);
    return names;
}

struct DriveCase {
    const char* what;
    const char* fileSystem;
    bool privateDevices; // as the unit starts it, or with the machine's /dev
};

void PrintTo(const DriveCase& drive, std::ostream* out) { *out << drive.what; }

// The service on a storage folder at the root of a drive.
class StorageDrive : public ::testing::TestWithParam<DriveCase> {
protected:
    // Mounts the drive at the main folder's path and starts the service; the drive stays null
    // when the machine has no loop devices or no mkfs of the file system.
    void StartOnDrive()
    {
        const std::string media = m_service.Prefix() + "/media";
        m_main = media + "/KORVELSyncStorage";
        ASSERT_EQ(0, mkdir(m_main.c_str(), 0755));
        std::unique_ptr<LoopDrive> drive(new LoopDrive(m_service.Prefix() + "/drive.img", GetParam().fileSystem));
        if (!drive->Ready()) {
            m_why = drive->Why();
            return;
        }
        m_drive = std::move(drive);
        m_shared.reset(new SharedMountPoint(media));
        ASSERT_TRUE(m_shared->Made()) << m_shared->Why();
        ASSERT_TRUE(m_drive->MountThroughNewDevice(m_main)) << m_drive->Why();

        m_port = FreeLoopbackPort();
        m_web = FreeLoopbackPort();
        m_service.WriteConfig(SyncServiceConfig(m_port, m_web, {kPhone}));
        if (GetParam().privateDevices)
            m_service.UsePrivateDevices();
        m_service.Start();
        ASSERT_TRUE(m_service.WaitForLog("UDP Thread is waiting for packets...")) << m_service.ReadLog();
        if (GetParam().privateDevices) {
            EXPECT_EQ(kPrivateDevices, DevicesOf(m_service.Pid()));
        }
        for (int i = 0; i < 250 && !web_testing::PortAccepts(m_web); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_EQ("0", State()) << m_service.ReadLog();
        ASSERT_EQ(0, Upload("first.jpg")) << m_service.ReadLog();
        ASSERT_TRUE(boost::filesystem::exists(Photo("first.jpg")));
    }

    // The server state of the page's status poll.
    std::string State() const
    {
        return server_testing::ValueOf(web_testing::BodyOf(web_testing::PlainExchange(
                                           m_web, web_testing::GetRequest(m_web, "/query_status"))),
                                       "'ServerState'");
    }
    // Polls the status until it shows the state: the milliseconds that took, or -1 after limitMs.
    long long StateWithin(const std::string& wanted, int limitMs) const
    {
        const auto start = std::chrono::steady_clock::now();
        for (;;) {
            const long long spent =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
            if (State() == wanted)
                return spent;
            if (spent > limitMs)
                return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    // A new photo from the phone's browse connection: the first status that is not 0 of its
    // handshake, authorisation and upload, or 0. Its connection of the upload before may still
    // be listed for a moment (2005).
    int Upload(const std::string& name) const
    {
        const std::string bytes = PatternBytes(4096, static_cast<unsigned>(name.size()));
        for (int attempt = 0; attempt < 20; ++attempt) {
            SyncTestClient phone;
            const int shaken = phone.Open(m_port, 0);
            if (shaken != 0)
                return shaken;
            const int authorised = phone.Authorise(kPhone, "0000");
            if (authorised == 0)
                return phone.SendPiece({"DCIM/" + name, 1, kDate, 0, bytes.size(), Sha256Hex(bytes)}, bytes.data(),
                                       bytes.size());
            if (authorised != 2005)
                return authorised;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return 2005;
    }
    // Several looks at the path, by the page and by the phone: each finds the storage lost, and
    // nothing is written there.
    void StaysLost(const std::string& upload) const
    {
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ("5", State()) << i;
            EXPECT_EQ(103, Upload(upload)) << i;
        }
        EXPECT_FALSE(boost::filesystem::exists(m_main + "/Phone"));
    }
    std::string Photo(const std::string& name) const { return m_main + "/Phone/Photo/" + name; }

    // Declared first, so that the drive's mounts have gone before the service is ended.
    ServiceProcess m_service;
    std::unique_ptr<LoopDrive> m_drive;
    std::unique_ptr<SharedMountPoint> m_shared;
    std::string m_why;
    int m_port = 0;
    int m_web = 0;
    std::string m_main;
};

TEST_P(StorageDrive, TheDriveBackThroughAnotherDeviceIsTheFolderAgainByItself)
{
    ASSERT_NO_FATAL_FAILURE(StartOnDrive());
    if (!m_drive)
        GTEST_SKIP() << m_why;
    const std::string firstDevice = m_drive->Device();

    // The empty mount point is another folder.
    ASSERT_TRUE(m_drive->Unmount()) << m_drive->Why();
    StaysLost("between.jpg");

    ASSERT_TRUE(m_drive->MountThroughNewDevice(m_main)) << m_drive->Why();
    ASSERT_NE(firstDevice, m_drive->Device());
    const long long back = StateWithin("0", kBackWithinMs);
    EXPECT_NE(-1, back) << m_service.ReadLog();
    RecordProperty("MillisecondsUntilKnownAgain", static_cast<int>(back));
    EXPECT_EQ(0, Upload("second.jpg")) << m_service.ReadLog();
    EXPECT_TRUE(boost::filesystem::exists(Photo("second.jpg")));
    EXPECT_TRUE(boost::filesystem::exists(Photo("first.jpg")));

    // An empty folder made anew at the path is another folder too.
    ASSERT_TRUE(m_drive->Unmount()) << m_drive->Why();
    ASSERT_EQ(0, rmdir(m_main.c_str()));
    ASSERT_EQ(0, mkdir(m_main.c_str(), 0755));
    StaysLost("third.jpg");
}

TEST_P(StorageDrive, AnotherDriveThroughTheSameDeviceIsAnotherFolderUntilTheOwnerRecreatesIt)
{
    ASSERT_NO_FATAL_FAILURE(StartOnDrive());
    if (!m_drive)
        GTEST_SKIP() << m_why;
    ASSERT_TRUE(m_drive->Unmount()) << m_drive->Why();
    ASSERT_TRUE(m_drive->BecomeAnotherDrive()) << m_drive->Why();
    ASSERT_TRUE(m_drive->MountThroughSameDevice(m_main)) << m_drive->Why();
    StaysLost("second.jpg");

    // The owner's recreate takes the drive that is there, and the phone's uploads reach it.
    const std::string page = web_testing::LogInCookie(m_web, "chief:quib") + "X-Requested-With: XMLHttpRequest\r\n";
    EXPECT_EQ("0", web_testing::BodyOf(web_testing::PlainExchange(
                       m_web, web_testing::GetRequest(m_web, "/ajax_recreate_mainfolder", page))));
    EXPECT_EQ("0", State());
    EXPECT_EQ(0, Upload("third.jpg")) << m_service.ReadLog();
    EXPECT_TRUE(boost::filesystem::exists(Photo("third.jpg")));
    EXPECT_FALSE(boost::filesystem::exists(Photo("first.jpg")));
}

INSTANTIATE_TEST_SUITE_P(Drives, StorageDrive,
                         ::testing::Values(DriveCase{"XfsUnderPrivateDevices", "xfs", true},
                                           DriveCase{"Ext4UnderPrivateDevices", "ext4", true},
                                           DriveCase{"XfsWithTheMachinesDevices", "xfs", false},
                                           DriveCase{"Ext4WithTheMachinesDevices", "ext4", false}),
                         [](const ::testing::TestParamInfo<DriveCase>& info) { return std::string(info.param.what); });

} // namespace
