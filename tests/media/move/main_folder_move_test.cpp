/*
 * Moves the main folder through CFileSurveyor::SetMainFolderPath and checks, case by case, the
 * returned code, the log and the disk afterwards. A success leaves the library in the new folder,
 * the old one gone and the setting changed; anything else leaves everything untouched. Each case
 * runs in a fresh process with its own settings store, after LookAtMainFolder has recognised the
 * folder. The parts below it are also tested on their own: the path-inside check, the copy that
 * keeps bytes, modes, owners, times and links, the codes of CopyDirectory, and the folder
 * identities that catch a target reached through a link or bind mount.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <functional>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <boost/filesystem/operations.hpp>

#include "common/BindMount.h"
#include "common/TreeSnapshot.h"
#include "media/store/FileSurveyor.h"
#include "media/move/FolderCopy.h"
#include "media/move/FolderIdentity.h"
#include "media/move/FreeSpace.h"
#include "media/devices/SettingsManager.h"
#include "platform/Functions.h"
#include "platform/KRSettings.h"
#include "platform/Log.h"
#include "support/FreshProcess.h"
#include "support/TempDir.h"

namespace fs = boost::filesystem;
using media_test::TempDir;
using media_test::WriteFile;
using testing_support::DescribeDifference;
using testing_support::SnapshotTree;

namespace {

// Reports 10 free bytes for any path, far below the library's size, so the space check fails.
class TinyDisk : public IFreeSpace {
public:
    bool Available(const fs::path&, std::uint64_t& bytes) override
    {
        bytes = 10;
        return true;
    }
};

void SetTime(const std::string& path, long seconds)
{
    // Access time in whole seconds and a modification time with a sub-second part, which the copy
    // must keep too.
    const struct timespec times[2] = {{seconds, 0}, {seconds, 123456789}};
    // AT_SYMLINK_NOFOLLOW sets the times of a link itself, not of what it leads to.
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// A small library: two devices, nested Sync Folder files, a hidden file, a link.
void MakeLibrary(const std::string& main)
{
    fs::create_directories(main + "/Phone/Photo");
    fs::create_directories(main + "/Phone/Sync Folder/docs/2019");
    fs::create_directories(main + "/Tab/Video");
    WriteFile(main + "/Phone/Photo/a.jpg", std::string(5000, 'a'));
    WriteFile(main + "/Phone/Sync Folder/docs/2019/b.txt", "bee");
    WriteFile(main + "/Phone/Sync Folder/.hidden", "h");
    WriteFile(main + "/Tab/Video/v.mp4_tmp", std::string(300, 'v'));
    EXPECT_EQ(symlink("../Photo/a.jpg", (main + "/Phone/Sync Folder/link.jpg").c_str()), 0);
    SetTime(main + "/Phone/Photo/a.jpg", 1500000000);
    SetTime(main + "/Phone/Sync Folder/docs/2019/b.txt", 1400000000);
    // Set after b.txt is written, because writing into a folder changes its modification time.
    SetTime(main + "/Phone/Sync Folder/docs/2019", 1300000000);
    // These four regular files plus this link make the five files that Count reports below.
    SetTime(main + "/Phone/Sync Folder/link.jpg", 1200000000);
}

struct MoveCase {
    const char* name;
    // The new folder's text, made from the temporary root; may prepare the disk.
    std::function<std::string(const std::string& root)> target;
    // The code SetMainFolderPath must return; moved says whether the library must end in the new
    // folder.
    int code;
    bool moved;
    // A line the move logs, its cause where it fails.
    const char* logged;
};

std::string Made(const std::string& path)
{
    fs::create_directories(path);
    return path;
}

// Code 0 with moved false is a target that resolves to the current folder. 1013 is a target inside
// it, however written, and 1001 a path that can't serve as a folder (a file, relative or empty).
// 1008 is a folder with content, 1002 settings that can't be written, and 1007 the cases whose
// cause the move logs: old folder missing, too little space, or read-only.
const MoveCase kMoveCases[] = {
    {"empty folder", [](const std::string& r) { return Made(r + "/Empty"); }, 0, true, nullptr},
    {"new folder with parents", [](const std::string& r) { return r + "/x/y/New"; }, 0, true, nullptr},
    {"sibling folder", [](const std::string& r) { return r + "/M2"; }, 0, true, nullptr},
    {"not empty",
     [](const std::string& r) {
         WriteFile(Made(r + "/Full") + "/keep.txt", "keep");
         return r + "/Full";
     },
     1008, false, nullptr},
    {"inside directly", [](const std::string& r) { return r + "/M/sub"; }, 1013, false, nullptr},
    {"inside through a dot", [](const std::string& r) { return r + "/M/./sub"; }, 1013, false, nullptr},
    {"inside through dot-dot", [](const std::string& r) { return Made(r + "/other") + "/../M/sub"; }, 1013, false,
     nullptr},
    {"inside through a link",
     [](const std::string& r) {
         EXPECT_EQ(symlink((r + "/M").c_str(), (r + "/toM").c_str()), 0);
         return r + "/toM/sub";
     },
     1013, false, nullptr},
    {"current with a trailing separator", [](const std::string& r) { return r + "/M/"; }, 0, false, nullptr},
    {"current through a dot", [](const std::string& r) { return r + "/./M"; }, 0, false, nullptr},
    {"current through a link",
     [](const std::string& r) {
         EXPECT_EQ(symlink((r + "/M").c_str(), (r + "/toM").c_str()), 0);
         return r + "/toM";
     },
     0, false, nullptr},
    {"a file's path",
     [](const std::string& r) {
         WriteFile(r + "/file.txt", "file");
         return r + "/file.txt";
     },
     1001, false, nullptr},
    {"relative path", [](const std::string&) { return std::string("rel/New"); }, 1001, false, nullptr},
    {"empty text", [](const std::string&) { return std::string(); }, 1001, false, nullptr},
    {"current folder missing",
     [](const std::string& r) {
         // The old folder vanishes after the before-snapshot; the comparison below looks for it
         // under its new name.
         fs::rename(r + "/M", r + "/M.gone");
         return r + "/New";
     },
     1007, false, "Main folder move failed: the main folder "},
    {"not enough space",
     [](const std::string& r) {
         // Static so the object outlives this lambda while the surveyor holds its address.
         static TinyDisk disk;
         CFileSurveyor::SetFreeSpace(&disk);
         return r + "/New";
     },
     1007, false, "Main folder move failed: the new folder's file system has too little free space"},
    {"settings not writable",
     [](const std::string& r) {
         fs::rename(r + "/cfg", r + "/cfg.away");
         // A file stands where the settings folder was, so the setting can't be written.
         WriteFile(r + "/cfg", "not a folder");
         return r + "/New";
     },
     1002, false, nullptr},
    {"main folder is a link to a folder",
     [](const std::string& r) {
         fs::rename(r + "/M", r + "/M.real");
         // The library is reached through a link; the move must remove both the link and the
         // folder behind it.
         fs::create_directory_symlink(r + "/M.real", r + "/M");
         return r + "/New";
     },
     0, true, "Main folder moved to"},
};

std::set<std::string> NamesIn(const std::string& folder)
{
    std::set<std::string> names;
    for (fs::directory_iterator it(folder), end; it != end; ++it)
        names.insert(it->path().filename().string());
    return names;
}

// Runs one case in a child whose settings store and storage folder start from root.
void RunMoveCase(const MoveCase& c)
{
    TempDir dir;
    // root is one level below the temporary folder, so test.log lies outside it and the names
    // found in root are only the move's own.
    const std::string root = fs::canonical(dir.Path()).string() + "/r";
    const std::string main = root + "/M";
    MakeLibrary(main);
    fs::create_directories(root + "/cfg");
    media_test::InFreshProcess([&] {
        ASSERT_NO_FATAL_FAILURE(media_test::UseStore(dir.File("test.log"), root, main));
        CFileSurveyor& surveyor = CFileSurveyor::Instance();
        // As a start of the service does, which marks the folder.
        ASSERT_EQ(surveyor.LookAtMainFolder(), CMainFolderStamp::eKnown);
        const auto before = SnapshotTree(main);
        // Relative targets would resolve under root, so the relative case is refused for being
        // relative, not for a missing folder.
        ASSERT_EQ(chdir(root.c_str()), 0);
        const std::string target = c.target(root);
        // Taken after the case prepared the disk, so only the move's own changes can show.
        const auto targetBefore = SnapshotTree(root, false);

        EXPECT_EQ(surveyor.SetMainFolderPath(utf8_to_utf16(target)), c.code) << c.name;
        // Whether the move succeeds or fails, its record must not be left behind.
        EXPECT_FALSE(fs::exists(root + "/cfg/MainFolderMove.dat")) << c.name << ": the move's record is left";
        if (c.logged) {
            EXPECT_NE(media_test::ReadFile(dir.File("test.log")).find(c.logged), std::string::npos) << c.name;
        }

        if (c.moved) {
            // The old folder is gone, also where it was a link: only the settings and the new
            // folder's way are left.
            EXPECT_FALSE(fs::exists(fs::symlink_status(main))) << c.name;
            // The first element of the target below root: for root/x/y/New it is x.
            const std::string newWay = fs::path(target).lexically_relative(root).begin()->string();
            // Nothing but cfg and that element is left, so the old folder (and, in the link case,
            // M.real) is gone.
            EXPECT_EQ(NamesIn(root), (std::set<std::string>{"cfg", newWay})) << c.name;
            EXPECT_EQ(DescribeDifference(before, SnapshotTree(target)), "") << c.name;
            EXPECT_EQ(surveyor.GetMainFolderPathWStr(), utf8_to_utf16(target)) << c.name;
            EXPECT_EQ(CSettingsManager::RetrieveMainFolderPath(), utf8_to_utf16(target)) << c.name;
            return;
        }
        // Nothing moved: the old folder whole and in force, and nothing left elsewhere.
        const std::string oldMain = fs::exists(root + "/M.gone") ? root + "/M.gone" : main;
        EXPECT_EQ(DescribeDifference(before, SnapshotTree(oldMain)), "") << c.name;
        EXPECT_EQ(DescribeDifference(targetBefore, SnapshotTree(root, false)), "") << c.name;
        // The folder in force and the one in the settings are both still the old one.
        EXPECT_EQ(surveyor.GetMainFolder().string(), main) << c.name;
        EXPECT_EQ(CSettingsManager::RetrieveMainFolderPath(), utf8_to_utf16(main)) << c.name;
    });
}

} // namespace

TEST(MainFolderMove, EveryCodeLeavesTheDiskAsItShould)
{
    for (const MoveCase& c : kMoveCases) {
        SCOPED_TRACE(c.name);
        RunMoveCase(c);
    }
}

TEST(MainFolderMove, AReadOnlyFolderIsLoggedAsReadOnlyAndNothingIsCopied)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "a read-only mount needs root";
    // The folder is mounted read-only in the child's own mount namespace, as a drive is.
    RunMoveCase({"read-only folder",
                 [](const std::string& r) {
                     const std::string folder = r + "/ReadOnly";
                     fs::create_directory(folder);
                     // A mount namespace of its own keeps the mounts inside this child, and making
                     // / private recursively stops them from spreading back.
                     EXPECT_EQ(unshare(CLONE_NEWNS), 0);
                     EXPECT_EQ(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);
                     // A bind of the folder onto itself, which is then remounted read-only.
                     EXPECT_EQ(mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr), 0);
                     EXPECT_EQ(mount(nullptr, folder.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr), 0);
                     return folder;
                 },
                 1007, false, "/ReadOnly is read-only: Read-only file system"});
}

TEST(MainFolderMove, InsideTestComparesWholeElements)
{
    // A folder counts as inside itself, and a trailing separator on the parent makes no
    // difference.
    EXPECT_TRUE(CFileSurveyor::IsParentPath("/media/A", "/media/A"));
    EXPECT_TRUE(CFileSurveyor::IsParentPath("/media/A/", "/media/A/b"));
    EXPECT_FALSE(CFileSurveyor::IsParentPath("/media/A", "/media/B"));
    // Only whole elements match, so A is not a parent of AB.
    EXPECT_FALSE(CFileSurveyor::IsParentPath("/media/A", "/media/AB"));
    // A path below is never the parent of the path above it.
    EXPECT_FALSE(CFileSurveyor::IsParentPath("/media/A/b", "/media/A"));
}

// A few hundred files in nested folders, with their own times, modes and owners, links, a FIFO.
TEST(MainFolderMove, CopyKeepsEveryByteNameTimeOwnerAndLink)
{
    TempDir dir;
    const std::string from = dir.File("from");
    CKRLog::SetLogFileName(dir.File("test.log"));
    std::uint64_t bytes = 0;
    // i mod 7 and i mod 3 reach all 21 folder pairs; file names hold a space, and every fifth has
    // no extension.
    for (int i = 0; i < 300; ++i) {
        const std::string folder = from + "/d" + std::to_string(i % 7) + "/e" + std::to_string(i % 3);
        fs::create_directories(folder);
        const std::string file = folder + "/f " + std::to_string(i) + (i % 5 ? ".jpg" : "");
        // Sizes run from 0 to 4098 bytes; for i = 2 that is 74 bytes of c.
        const std::string content(static_cast<size_t>(i * 37 % 4099), static_cast<char>('a' + i % 26));
        WriteFile(file, content);
        bytes += content.size();
        chmod(file.c_str(), i % 2 ? 0640 : 0600);
        if (i % 3 == 0) {
            // Every third file gets owner 4321 and group 4322 or 4323, which the copy must keep.
            ASSERT_EQ(chown(file.c_str(), 4321, 4322 + i % 2), 0);
        }
        SetTime(file, 1000000000 + i);
    }
    // 3 MiB, 3145728 bytes, with both set-ID bits, which the copy must keep.
    WriteFile(from + "/d0/big.bin", std::string(3 << 20, 'z'));
    bytes += 3 << 20;
    ASSERT_EQ(chmod((from + "/d0/big.bin").c_str(), 06755), 0);
    ASSERT_EQ(chown((from + "/d0/big.bin").c_str(), 4321, 4322), 0);
    ASSERT_EQ(chown((from + "/d3").c_str(), 4321, 4322), 0);
    ASSERT_EQ(chown(from.c_str(), 4321, 4322), 0);
    // Relative links are copied as they read, whether they stay inside the tree or not.
    EXPECT_EQ(symlink("/etc/passwd", (from + "/d1/outside").c_str()), 0);
    EXPECT_EQ(symlink("..", (from + "/d1/e0/up").c_str()), 0);
    // Absolute links into the tree, to the tree itself, through "..", and out of it by "..".
    EXPECT_EQ(symlink((from + "/d0/big.bin").c_str(), (from + "/d4/inside").c_str()), 0);
    EXPECT_EQ(symlink(from.c_str(), (from + "/d4/root").c_str()), 0);
    EXPECT_EQ(symlink((from + "/d5/../d0/big.bin").c_str(), (from + "/d4/dots").c_str()), 0);
    EXPECT_EQ(symlink((from + "/../elsewhere").c_str(), (from + "/d4/away").c_str()), 0);
    ASSERT_EQ(lchown((from + "/d4/inside").c_str(), 4321, 4322), 0);
    ASSERT_EQ(mkfifo((from + "/d2/pipe").c_str(), 0600), 0);
    // Folder times are set last, because writing the files changed them.
    for (int i = 0; i < 7; ++i)
        SetTime(from + "/d" + std::to_string(i), 1100000000 + i);

    const std::string to = dir.File("to");
    auto expected = SnapshotTree(from);
    expected.erase("d2/pipe");
    // Absolute links that resolve into the tree are rewritten to the same place under to, with the
    // dots folded away; the link that leaves the tree keeps its text.
    expected["d4/inside"].content = to + "/d0/big.bin";
    expected["d4/root"].content = to;
    expected["d4/dots"].content = to + "/d0/big.bin";
    std::uint64_t size = 0;
    // The size counts only file contents, the 300 files and big.bin, and no links.
    ASSERT_TRUE(CFileSurveyor::GetDirectorySize(from, size));
    EXPECT_EQ(size, bytes);

    EXPECT_EQ(CFileSurveyor::MoveMainDirectory(from, to), 0);
    EXPECT_EQ(DescribeDifference(expected, SnapshotTree(to)), "");
    struct stat status;
    ASSERT_EQ(stat(to.c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, 4321u);
    EXPECT_EQ(status.st_gid, 4322u);
    const std::string log = media_test::ReadFile(dir.File("test.log"));
    // 307 files: the 300, big.bin and the six links; the FIFO isn't counted.
    EXPECT_NE(log.find("Main folder move started: 307 files, " + std::to_string(bytes) + " bytes"),
              std::string::npos);
    EXPECT_NE(log.find("Not a file or folder, not copied: " + from + "/d2/pipe"), std::string::npos);
    EXPECT_NE(log.find("Main folder copy done: 307 files"), std::string::npos);
}

TEST(MainFolderMove, CopyCodesOfItsOwn)
{
    TempDir dir;
    CKRLog::SetLogFileName(dir.File("test.log"));
    // 1 for a missing source, 2 for a source that is a file, and 3 when the target can't be made
    // because a file stands in its path.
    EXPECT_EQ(CFileSurveyor::CopyDirectory(dir.File("missing"), dir.File("to")), 1);
    WriteFile(dir.File("file"), "x");
    EXPECT_EQ(CFileSurveyor::CopyDirectory(dir.File("file"), dir.File("to")), 2);
    fs::create_directories(dir.File("src/a"));
    EXPECT_EQ(CFileSurveyor::CopyDirectory(dir.File("src"), dir.File("file/to")), 3);
    // A link to a folder is the folder.
    fs::create_directory_symlink(dir.File("src"), dir.File("link"));
    // A link to a folder is copied as the folder, so copy/a is a real folder and not a link.
    EXPECT_EQ(CFileSurveyor::CopyDirectory(dir.File("link"), dir.File("copy")), 0);
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(dir.File("copy/a"))));
    std::uint64_t size = 7;
    EXPECT_FALSE(CFileSurveyor::GetDirectorySize(dir.File("missing"), size));
}

// However a path reaches a folder of the tree (here a link, which a bind mount does the same
// way), the folder is known by its device and inode, and so is any path below it.
TEST(MainFolderMove, AFolderOfTheTreeIsKnownWhateverPathLeadsThere)
{
    TempDir dir;
    const std::string main = dir.File("M");
    MakeLibrary(main);
    fs::create_directory_symlink(main + "/Phone/Sync Folder", dir.File("toSync"));
    CFolderTotals totals;
    CFolderIds folders;
    // Count also collects the identities of the tree's folders into folders.
    ASSERT_TRUE(CFolderCopy::Count(main, totals, &folders));
    EXPECT_EQ(totals.m_nFiles, 5u);
    EXPECT_TRUE(ReachesInto(folders, main));
    EXPECT_TRUE(ReachesInto(folders, dir.File("toSync")));
    // A path that doesn't exist yet still reaches in, as it lies below a folder of the tree.
    EXPECT_TRUE(ReachesInto(folders, dir.File("toSync/docs/New/deeper")));
    // A sibling whose name begins with M, and the tree's parent, are not inside.
    EXPECT_FALSE(ReachesInto(folders, dir.File("M2/New")));
    EXPECT_FALSE(ReachesInto(folders, dir.Path()));
}

TEST(MainFolderMove, ATargetBoundToAFolderInsideIsRefusedBeforeAnythingIsCopied)
{
    TempDir dir;
    const std::string root = fs::canonical(dir.Path()).string();
    const std::string main = root + "/M";
    MakeLibrary(main);
    fs::create_directories(main + "/Tab/Empty");
    fs::create_directories(root + "/cfg");
    fs::create_directories(root + "/bound");
    fs::create_directories(root + "/boundEmpty");
    testing_support::BindMount phone(main + "/Phone", root + "/bound");
    // A bind mount may be denied here, and the test is then skipped with the reason.
    if (!phone.Mounted())
        GTEST_SKIP() << phone.Why();
    testing_support::BindMount empty(main + "/Tab/Empty", root + "/boundEmpty");
    ASSERT_TRUE(empty.Mounted()) << empty.Why();
    const auto before = SnapshotTree(main);
    media_test::InFreshProcess([&] {
        ASSERT_NO_FATAL_FAILURE(media_test::UseStore(dir.File("test.log"), root, main));
        // Through the binds, a new folder, an empty existing folder and a deep path all lead into
        // the main folder, so each is refused with 1013.
        for (const std::string& target : {root + "/bound/New", root + "/boundEmpty", root + "/bound/Photo/a/b"})
            EXPECT_EQ(CFileSurveyor::Instance().SetMainFolderPath(utf8_to_utf16(target)), 1013) << target;
        EXPECT_EQ(CFileSurveyor::Instance().GetMainFolder().string(), main);
        EXPECT_NE(media_test::ReadFile(dir.File("test.log")).find(root + "/bound/New leads into the main folder"),
                  std::string::npos);
    });
    // Nothing was copied into the tree through the binds.
    EXPECT_EQ(DescribeDifference(before, SnapshotTree(main)), "");
}
