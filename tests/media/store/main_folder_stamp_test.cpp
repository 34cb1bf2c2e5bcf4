#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <boost/filesystem/operations.hpp>

#include "common/BindMount.h"
#include "common/LoopDrive.h"
#include "media/store/FileSystemUuid.h"
#include "media/store/MainFolderStamp.h"
#include "support/FreshProcess.h"
#include "support/TempDir.h"

namespace fs = boost::filesystem;
using media_test::TempDir;

namespace {

const char kMark[] = ".korvelsync-folder-id";

void WriteBytes(const std::string& path, const std::string& bytes)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr) << path;
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
    std::fclose(file);
}

// The record of the folder as the service writes it: its path, statfs id and inode, then the
// texts that follow them in the form asked for.
std::string RecordOf(const std::string& folder, const std::string& texts)
{
    struct stat status;
    struct statfs system;
    if (stat(folder.c_str(), &status) != 0 || statfs(folder.c_str(), &system) != 0)
        return std::string();
    unsigned int id[2];
    std::memcpy(id, &system.f_fsid, sizeof(id));
    return folder + '\0' + std::to_string(static_cast<unsigned long long>(id[1]) << 32 | id[0]) + '\0' +
           std::to_string(status.st_ino) + '\0' + texts;
}

// The UUID a look reads for the folder, or one made up where it reads none.
std::string UuidOf(const std::string& folder)
{
    struct stat status;
    const std::string uuid = stat(folder.c_str(), &status) == 0 ? FileSystemUuid(folder.c_str(), status.st_dev) : "";
    return uuid.empty() ? "0b5c4d5e-7f61-4a8b-9c0d-1e2f3a4b5c6d" : uuid;
}

// A main folder M and a configuration folder cfg under a temporary root.
class MainFolderStamp : public ::testing::Test {
protected:
    MainFolderStamp()
    {
        fs::create_directories(main);
        fs::create_directories(root + "/cfg");
    }

    // Runs the body in a fresh process whose store uses them.
    template <typename Body> void InStore(Body body)
    {
        media_test::InFreshProcess([&] {
            ASSERT_NO_FATAL_FAILURE(media_test::UseStore(dir.File("test.log"), root, main));
            body();
        });
    }

    TempDir dir;
    const std::string root = dir.Path();
    const std::string main = root + "/M";
    const std::string record = root + "/cfg/MainFolderStamp.dat";
    const std::string markPath = main + "/" + kMark;
};

// A drive stands in for a bind mount of the folder "drive": mounted at M it shows the same file
// system and inode, as a drive mounted again does; unmounted, M is the empty mount point folder.
TEST_F(MainFolderStamp, KnowsTheFolderThatWasLostAgainWhereverItComesFromAndNothingElse)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting needs root";
    const std::string drive = root + "/drive";
    InStore([&] {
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
TEST_F(MainFolderStamp, KnowsTheFolderOfADriveBackUnderAnotherDeviceNumberAlsoFromAnOlderRecord)
{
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
    ASSERT_NO_FATAL_FAILURE(WriteBytes(record, older));
    InStore([&] {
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

TEST_F(MainFolderStamp, ARecordOfAnotherPathOrThatCannotBeReadLetsThePathBeRecordedAgain)
{
    InStore([&] {
            // Of the path: an empty UUID with no mark after it, and a mark that is no id.
        const std::string numbers("\0" "1\0" "2\0", 5);
        for (const std::string& content :
             {std::string("/elsewhere\0" "1\0" "2\0", 14), std::string("garbage"), main + numbers + std::string(1, '\0'),
              main + numbers + std::string("\0" "0123456789ABCDEF0123456789abcdef\0", 35)}) {
            ASSERT_NO_FATAL_FAILURE(WriteBytes(record, content));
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

struct OlderRecord {
    const char* what;
    bool withUuid;
};

class MainFolderStampOlderRecord : public MainFolderStamp, public ::testing::WithParamInterface<OlderRecord> {};

// A record of either form the two versions before kept is read, and the first look that finds
// its folder marks the folder and the record; from then on the mark tells the folder.
TEST_P(MainFolderStampOlderRecord, IsReadAndUpgradedAtTheFirstLookThatFindsTheFolder)
{
    const std::string uuid = GetParam().withUuid ? UuidOf(main) + '\0' : std::string();
    ASSERT_NO_FATAL_FAILURE(WriteBytes(record, RecordOf(main, uuid)));
    InStore([&] {
        EXPECT_EQ(CMainFolderStamp().Look(main), CMainFolderStamp::eKnown);
        const std::string mark = media_test::ReadFile(main + "/" + kMark);
        ASSERT_EQ(mark.size(), 33u) << mark;
        EXPECT_EQ(mark.find_first_not_of("0123456789abcdef"), 32u);
        const std::string id = mark.substr(0, 32);
        const std::string upgraded = media_test::ReadFile(record);
        EXPECT_EQ(upgraded, RecordOf(main, (GetParam().withUuid ? uuid : std::string(1, '\0')) + id + '\0'));

        // The same path, inode and file system without the mark are another folder's.
        ASSERT_EQ(0, unlink((main + "/" + kMark).c_str()));
        EXPECT_EQ(CMainFolderStamp().Look(main), CMainFolderStamp::eOther);
        ASSERT_NO_FATAL_FAILURE(WriteBytes(main + "/" + kMark, mark));
        EXPECT_EQ(CMainFolderStamp().Look(main), CMainFolderStamp::eKnown);
        EXPECT_EQ(media_test::ReadFile(record), upgraded);
    });
}

INSTANTIATE_TEST_SUITE_P(MainFolderStamp, MainFolderStampOlderRecord,
                         ::testing::Values(OlderRecord{"PathFileSystemAndInode", false},
                                           OlderRecord{"WithTheUuid", true}),
                         [](const ::testing::TestParamInfo<OlderRecord>& info) { return std::string(info.param.what); });

// Whatever else is in the mark's place, the folder is another; its own mark makes it known again.
TEST_F(MainFolderStamp, KnowsTheFolderByItsMarkAndByNothingElseInItsPlace)
{
    InStore([&] {
        CMainFolderStamp stamp;
        ASSERT_EQ(stamp.Look(main), CMainFolderStamp::eKnown);
        const std::string mark = media_test::ReadFile(markPath);
        ASSERT_EQ(mark.size(), 33u);
        std::string upper = mark;
        upper[0] = upper[0] >= 'a' ? 'A' : 'a';
        std::string other = mark;
        other[5] = other[5] == '0' ? '1' : '0';
        const struct {
            const char* what;
            std::string bytes;
        } files[] = {{"another id", other},
                     {"no line end", mark.substr(0, 32)},
                     {"a byte more", mark + "0"},
                     {"a capital letter", upper},
                     {"nothing", ""},
                     {"the id twice", mark + mark}};
        for (const auto& file : files) {
            ASSERT_NO_FATAL_FAILURE(WriteBytes(markPath, file.bytes));
            EXPECT_EQ(stamp.Look(main), CMainFolderStamp::eOther) << file.what;
            EXPECT_EQ(CMainFolderStamp().Look(main), CMainFolderStamp::eOther) << file.what;
        }
        // A link to the mark, a pipe that no one writes, a folder.
        ASSERT_NO_FATAL_FAILURE(WriteBytes(root + "/copy", mark));
        ASSERT_EQ(0, unlink(markPath.c_str()));
        ASSERT_EQ(0, symlink((root + "/copy").c_str(), markPath.c_str()));
        EXPECT_EQ(stamp.Look(main), CMainFolderStamp::eOther);
        ASSERT_EQ(0, unlink(markPath.c_str()));
        ASSERT_EQ(0, mkfifo(markPath.c_str(), 0600));
        EXPECT_EQ(stamp.Look(main), CMainFolderStamp::eOther);
        ASSERT_EQ(0, unlink(markPath.c_str()));
        ASSERT_EQ(0, mkdir(markPath.c_str(), 0700));
        EXPECT_EQ(stamp.Look(main), CMainFolderStamp::eOther);
        ASSERT_EQ(0, rmdir(markPath.c_str()));

        ASSERT_NO_FATAL_FAILURE(WriteBytes(markPath, mark));
        EXPECT_EQ(stamp.Look(main), CMainFolderStamp::eKnown);
        EXPECT_EQ(CMainFolderStamp().Look(main), CMainFolderStamp::eKnown);
    });
}

// The owner's choice keeps the id of a mark the folder holds (a drive marked before), and marks
// a folder without one anew.
TEST_F(MainFolderStamp, TakingAFolderKeepsItsMarkOrGivesItOne)
{
    InStore([&] {
        const std::string held = "00112233445566778899aabbccddeeff\n";
        ASSERT_NO_FATAL_FAILURE(WriteBytes(markPath, held));
        CMainFolderStamp stamp;
        EXPECT_TRUE(stamp.Take(main));
        EXPECT_EQ(media_test::ReadFile(markPath), held);
        EXPECT_EQ(CMainFolderStamp().Look(main), CMainFolderStamp::eKnown);

        ASSERT_EQ(0, unlink(markPath.c_str()));
        EXPECT_EQ(stamp.Look(main), CMainFolderStamp::eOther);
        EXPECT_TRUE(stamp.Take(main));
        const std::string given = media_test::ReadFile(markPath);
        EXPECT_EQ(given.size(), 33u);
        EXPECT_NE(given, held);
        EXPECT_EQ(CMainFolderStamp().Look(main), CMainFolderStamp::eKnown);
    });
}

// A folder the service cannot write in is known by its file system as before, and its mark is
// tried once, not at every look.
TEST_F(MainFolderStamp, AFolderThatCannotBeMarkedIsKnownByItsFileSystemAndTriedOnce)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "a read-only mount needs root";
    testing_support::BindMount mounted(main, main);
    ASSERT_TRUE(mounted.Mounted()) << mounted.Why();
    ASSERT_EQ(0, mount(nullptr, main.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr)) << errno;
    InStore([&] {
        const std::string line = "Storage folder can't be marked in " + main + "/" + kMark;
        const auto lines = [&] {
            const std::string log = media_test::ReadFile(dir.File("test.log"));
            size_t count = 0;
            for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1))
                ++count;
            return count;
        };
        CMainFolderStamp stamp;
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(stamp.Look(main), CMainFolderStamp::eKnown) << i;
        EXPECT_EQ(lines(), 1u);
        // A start tries again.
        EXPECT_EQ(CMainFolderStamp().Look(main), CMainFolderStamp::eKnown);
        EXPECT_EQ(lines(), 2u);
        EXPECT_FALSE(fs::exists(main + "/" + kMark));
    });
}

// A device named as the mark has no folder, so no rename, unlink or upload of it reaches the mark.
TEST_F(MainFolderStamp, ADeviceNamedAsTheMarkHasNoFolderAndLeavesTheMarkAlone)
{
    fs::create_directories(main + "/Phone");
    InStore([&] {
        CFileSurveyor& surveyor = CFileSurveyor::Instance();
        ASSERT_EQ(surveyor.LookAtMainFolder(), CMainFolderStamp::eKnown);
        const std::string mark = media_test::ReadFile(main + "/" + kMark);
        const std::wstring name = utf8_to_utf16(kMark);
        EXPECT_TRUE(surveyor.GetDeviceFolderPath(name).empty());
        EXPECT_EQ(surveyor.CheckDeviceStorage(name), 1003);
        EXPECT_FALSE(surveyor.RenameDevice(L"Phone", name));
        for (bool deleteFiles : {false, true})
            EXPECT_EQ(surveyor.UnlinkDevice(CSyncDevice(name, "02:00:00:00:44:02"), deleteFiles), 1003) << deleteFiles;
        EXPECT_EQ(media_test::ReadFile(main + "/" + kMark), mark);
        EXPECT_TRUE(fs::is_directory(main + "/Phone"));
        EXPECT_EQ(surveyor.LookAtMainFolder(), CMainFolderStamp::eKnown);
    });
}

} // namespace
