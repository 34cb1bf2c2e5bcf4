/*
 * Deletes folder trees with DeleteFolderTree and checks its three results: eDone when the tree is
 * gone or was never there, eStopped when the stop flag is already set, and eFailed when an entry
 * can't be unlinked, with the cause logged. Links inside the tree are removed as links, and what
 * they lead to outside stays unchanged. A link named as the root stands for its folder, and both
 * go.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <linux/fs.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem/operations.hpp>

#include "common/TreeSnapshot.h"
#include "media/move/FolderDeletion.h"
#include "platform/Log.h"
#include "support/TempDir.h"

namespace fs = boost::filesystem;
using media_test::TempDir;
using media_test::WriteFile;
using testing_support::DescribeDifference;
using testing_support::SnapshotTree;

namespace {

// A tree of many folders and files, with links that lead out of it to what must stay.
void MakeTree(const std::string& root, const std::string& outside)
{
    // i mod 40 and i mod 7 reach each of the 280 folder pairs, so 600 files of 0 to 599 bytes fill
    // them all.
    for (int i = 0; i < 600; ++i) {
        const std::string folder = root + "/d" + std::to_string(i % 40) + "/e" + std::to_string(i % 7);
        fs::create_directories(folder);
        WriteFile(folder + "/f" + std::to_string(i), std::string(static_cast<size_t>(i), 'x'));
    }
    fs::create_directories(root + "/empty/deeper");
    // One link leads to a folder and one to a file, both outside the tree; the FIFO adds an entry
    // that is neither file nor folder.
    ASSERT_EQ(symlink(outside.c_str(), (root + "/d0/toOutside").c_str()), 0);
    ASSERT_EQ(symlink((outside + "/keep.txt").c_str(), (root + "/d1/e1/toKeep").c_str()), 0);
    ASSERT_EQ(mkfifo((root + "/d2/pipe").c_str(), 0600), 0);
}

} // namespace

TEST(FolderDeletion, RemovesTheTreeAndNeverFollowsALink)
{
    TempDir dir;
    CKRLog::SetLogFileName(dir.File("test.log"));
    const std::string outside = dir.File("outside");
    fs::create_directories(outside + "/sub");
    WriteFile(outside + "/keep.txt", "keep");
    // What the links lead to, compared again after the deletion.
    const auto kept = SnapshotTree(outside);
    MakeTree(dir.File("tree"), outside);

    // A trailing separator is accepted, and a null stop flag means no stop.
    EXPECT_EQ(DeleteFolderTree(dir.File("tree") + "/", nullptr), TreeDeletion::eDone);
    // symlink_status, so that even a dangling link left at the root would count as existing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir.File("tree"))));
    EXPECT_EQ(DescribeDifference(kept, SnapshotTree(outside)), "");
    EXPECT_EQ(DeleteFolderTree(dir.File("tree"), nullptr), TreeDeletion::eDone) << "nothing there is done";
}

TEST(FolderDeletion, ALinkToAFolderTakesTheFolderBehindItAndThenItself)
{
    TempDir dir;
    CKRLog::SetLogFileName(dir.File("test.log"));
    MakeTree(dir.File("real"), dir.File("elsewhere"));
    fs::create_directory_symlink(dir.File("real"), dir.File("link"));
    // Named through the link with a trailing separator, the real folder goes first and then the
    // link itself.
    EXPECT_EQ(DeleteFolderTree(dir.File("link") + "/", nullptr), TreeDeletion::eDone);
    EXPECT_FALSE(fs::exists(dir.File("real")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir.File("link"))));
}

TEST(FolderDeletion, AStopLeavesATreeThatALaterDeletionFinishes)
{
    TempDir dir;
    CKRLog::SetLogFileName(dir.File("test.log"));
    MakeTree(dir.File("tree"), dir.File("elsewhere"));
    const auto before = SnapshotTree(dir.File("tree"));
    const std::atomic<bool> stop(true);
    // With the flag set from the start, nothing may be removed before the stop is seen.
    EXPECT_EQ(DeleteFolderTree(dir.File("tree"), &stop), TreeDeletion::eStopped);
    EXPECT_EQ(DescribeDifference(before, SnapshotTree(dir.File("tree"))), "");
    const std::atomic<bool> go(false);
    // The same tree deletes fully once the flag is clear.
    EXPECT_EQ(DeleteFolderTree(dir.File("tree"), &go), TreeDeletion::eDone);
    EXPECT_FALSE(fs::exists(dir.File("tree")));
}

// An immutable file cannot be unlinked, not even by root.
TEST(FolderDeletion, AnEntryThatCannotGoFailsWithItsCauseLogged)
{
    TempDir dir;
    CKRLog::SetLogFileName(dir.File("test.log"));
    MakeTree(dir.File("tree"), dir.File("elsewhere"));
    const std::string stuck = dir.File("tree/d3/e3/f3");
    const int fd = open(stuck.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    int flags = 0;
    const bool read = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags |= FS_IMMUTABLE_FL;
    // Setting the flag needs both file-system support and the right capability, so the test is
    // skipped when either the read or the set fails.
    if (!read || ioctl(fd, FS_IOC_SETFLAGS, &flags) != 0) {
        close(fd);
        GTEST_SKIP() << "the file system or the user cannot make a file immutable";
    }
    // One entry that can't go makes the whole call eFailed.
    EXPECT_EQ(DeleteFolderTree(dir.File("tree"), nullptr), TreeDeletion::eFailed);
    // Cleared again so the temporary folder can be removed afterwards.
    flags &= ~FS_IMMUTABLE_FL;
    ioctl(fd, FS_IOC_SETFLAGS, &flags);
    close(fd);
    // The log names the path, followed by the cause.
    EXPECT_NE(media_test::ReadFile(dir.File("test.log")).find("Can't delete " + stuck + ": "), std::string::npos);
    EXPECT_TRUE(fs::exists(stuck));
}
