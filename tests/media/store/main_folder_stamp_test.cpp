#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <boost/filesystem/operations.hpp>

#include "common/BindMount.h"
#include "common/LoopDrive.h"
#include "media/store/MainFolderStamp.h"
#include "support/FreshProcess.h"
#include "support/TempDir.h"

namespace fs = boost::filesystem;
using media_test::TempDir;

namespace {

// A drive stands in for a bind mount of the folder "drive": mounted at M it shows the same file
// system and inode, as a drive mounted again does; unmounted, M is the empty mount point folder.
TEST(MainFolderStamp, KnowsTheFolderThatWasLostAgainWhereverItComesFromAndNothingElse)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting needs root";
    TempDir dir;
    const std::string root = dir.Path();
    const std::string main = root + "/M";
    const std::string drive = root + "/drive";
    fs::create_directories(main);
    fs::create_directories(root + "/cfg");
    media_test::InFreshProcess([&] {
        ASSERT_NO_FATAL_FAILURE(media_test::UseStore(dir.File("test.log"), root, main));
        CMainFolderStamp stamp;
        // Nothing recorded: what is there is taken.
        EXPECT_EQ(stamp.Look(main + "/"), CMainFolderStamp::eKnown);
        ASSERT_EQ(rename(main.c_str(), drive.c_str()), 0);
        EXPECT_EQ(stamp.Look(main), CMainFolderStamp::eAbsent);
        ASSERT_EQ(mkdir(main.c_str(), 0755), 0);
        EXPECT_EQ(stamp.Look(main), CMainFolderStamp::eOther);
        {
            testing_support::BindMount mounted(drive, main);
            ASSERT_TRUE(mounted.Mounted()) << mounted.Why();
            EXPECT_EQ(stamp.Look(main), CMainFolderStamp::eKnown);
            // A start reads the record that the first one saved.
            EXPECT_EQ(CMainFolderStamp().Look(main), CMainFolderStamp::eKnown);
        }
        EXPECT_EQ(stamp.Look(main), CMainFolderStamp::eOther);
        EXPECT_EQ(CMainFolderStamp().Look(main), CMainFolderStamp::eOther);

        // The owner's choice of the folder that is there makes the other one unknown.
        EXPECT_TRUE(stamp.Take(main));
        EXPECT_EQ(stamp.Look(main), CMainFolderStamp::eKnown);
        testing_support::BindMount mounted(drive, main);
        ASSERT_TRUE(mounted.Mounted()) << mounted.Why();
        EXPECT_EQ(CMainFolderStamp().Look(main), CMainFolderStamp::eOther);
        EXPECT_FALSE(stamp.Take(root + "/none"));
    });
}

// On XFS the statfs id is the number of the device the drive is mounted from; a record of the
// form kept before file systems were named by their UUID holds just that id and the inode.
TEST(MainFolderStamp, KnowsTheFolderOfADriveBackUnderAnotherDeviceNumberAlsoFromAnOlderRecord)
{
    TempDir dir;
    const std::string root = dir.Path();
    const std::string main = root + "/M";
    fs::create_directories(main);
    fs::create_directories(root + "/cfg");
    testing_support::LoopDrive drive(root + "/drive.img");
    if (!drive.Ready())
        GTEST_SKIP() << drive.Why();
    if (!drive.MountThroughNewDevice(main))
        GTEST_SKIP() << drive.Why();
    struct stat status;
    struct statfs system;
    ASSERT_EQ(stat(main.c_str(), &status), 0);
    ASSERT_EQ(statfs(main.c_str(), &system), 0);
    unsigned int id[2];
    std::memcpy(id, &system.f_fsid, sizeof(id));
    const std::string older = main + '\0' + std::to_string(static_cast<unsigned long long>(id[1]) << 32 | id[0]) +
                              '\0' + std::to_string(status.st_ino) + '\0';
    std::FILE* file = std::fopen((root + "/cfg/MainFolderStamp.dat").c_str(), "wb");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(std::fwrite(older.data(), 1, older.size(), file), older.size());
    std::fclose(file);
    media_test::InFreshProcess([&] {
        ASSERT_NO_FATAL_FAILURE(media_test::UseStore(dir.File("test.log"), root, main));
        CMainFolderStamp stamp;
        EXPECT_EQ(stamp.Look(main), CMainFolderStamp::eKnown);
        // The empty mount point is another folder.
        ASSERT_TRUE(drive.Unmount()) << drive.Why();
        EXPECT_EQ(stamp.Look(main), CMainFolderStamp::eOther);
        ASSERT_TRUE(drive.MountThroughNewDevice(main)) << drive.Why();
        EXPECT_EQ(stamp.Look(main), CMainFolderStamp::eKnown);
        // A start reads it so too.
        EXPECT_EQ(CMainFolderStamp().Look(main), CMainFolderStamp::eKnown);
        ASSERT_TRUE(drive.Unmount()) << drive.Why();
    });
}

TEST(MainFolderStamp, ARecordOfAnotherPathOrThatCannotBeReadLetsThePathBeRecordedAgain)
{
    TempDir dir;
    const std::string root = dir.Path();
    const std::string main = root + "/M";
    fs::create_directories(main);
    fs::create_directories(root + "/cfg");
    media_test::InFreshProcess([&] {
        ASSERT_NO_FATAL_FAILURE(media_test::UseStore(dir.File("test.log"), root, main));
        const std::string record = root + "/cfg/MainFolderStamp.dat";
        for (const std::string& content : {std::string("/elsewhere\0" "1\0" "2\0", 14), std::string("garbage")}) {
            std::FILE* file = std::fopen(record.c_str(), "wb");
            ASSERT_NE(file, nullptr);
            ASSERT_EQ(std::fwrite(content.data(), 1, content.size(), file), content.size());
            std::fclose(file);
            CMainFolderStamp stamp;
            EXPECT_EQ(stamp.Look(main), CMainFolderStamp::eKnown) << content;
            // Kept, so that the new folder cannot have its inode.
            ASSERT_EQ(rename(main.c_str(), (main + std::to_string(content.size())).c_str()), 0);
            ASSERT_EQ(mkdir(main.c_str(), 0755), 0);
            EXPECT_EQ(CMainFolderStamp().Look(main), CMainFolderStamp::eOther) << content;
        }
        EXPECT_NE(media_test::ReadFile(dir.File("test.log")).find("Storage folder record " + record + " can't be read"),
                  std::string::npos);
    });
}

} // namespace
