/*
 * Covers the static file primitives of CFileSurveyor. They map errno values to status codes (1001
 * missing, 1012 refused or occupied, 1003 other failure) and delete, create, copy and inspect
 * files. They move files and folders to free names without replacing anything, and they compute
 * SHA-256 digests of whole files, of a file's first 983,040 bytes and of byte vectors. Each test
 * works in its own temporary folder. The shared log file is read back to check that failures are
 * recorded.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <set>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <boost/filesystem/operations.hpp>

#include "media/store/FileSurveyor.h"
#include "platform/Log.h"
#include "support/TempDir.h"
#include "support/TempLog.h"

namespace fs = boost::filesystem;
using media_test::ReadFile;
using media_test::TempDir;
using media_test::WriteFile;

namespace {

::testing::Environment* const g_log = ::testing::AddGlobalTestEnvironment(new media_test::TempLog);

// Expected lowercase hex SHA-256 digests of empty input and of the text "abc".
const char* const kEmptyDigest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
const char* const kAbcDigest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

} // namespace

TEST(StoragePrimitives, FailuresMapToStatusCodes)
{
    EXPECT_EQ(CFileSurveyor::StatusFromErrno(ENOENT), 1001);
    // Permission, busy and already-occupied errors all give 1012.
    for (int error : {EACCES, EPERM, EBUSY, ETXTBSY, ENOTEMPTY, EEXIST})
        EXPECT_EQ(CFileSurveyor::StatusFromErrno(error), 1012) << error;
    // Other errors, including cross-device moves and over-long names, give 1003.
    for (int error : {EIO, ENOSPC, EXDEV, ENOTDIR, EROFS, ENAMETOOLONG})
        EXPECT_EQ(CFileSurveyor::StatusFromErrno(error), 1003) << error;

    TempDir dir;
    const std::string d = dir.Path();
    fs::create_directories(d + "/full/sub");
    fs::create_directories(d + "/other");
    WriteFile(d + "/file", "x");

    // A folder that is not empty gives 1012, also for root.
    EXPECT_EQ(CFileSurveyor::Rename(d + "/other", d + "/full"), 1012);
    EXPECT_EQ(CFileSurveyor::DeleteFile(d + "/full"), 1012);
    EXPECT_TRUE(fs::exists(d + "/full/sub"));
    EXPECT_EQ(CFileSurveyor::Rename(d + "/missing", d + "/x"), 1001);
    EXPECT_EQ(CFileSurveyor::Rename(d + "/other", d + "/file/x"), 1003); // ENOTDIR

    // Root ignores folder permissions, so these checks would not fail as root and are skipped.
    if (geteuid() != 0) {
        fs::create_directories(d + "/locked/in");
        // Without write permission on the parent, its entries can be neither removed nor renamed.
        fs::permissions(d + "/locked", fs::perms::owner_read | fs::perms::owner_exe);
        EXPECT_EQ(CFileSurveyor::DeleteFile(d + "/locked/in"), 1012);
        EXPECT_EQ(CFileSurveyor::Rename(d + "/locked/in", d + "/out"), 1012);
        // Write permission is restored so the temporary folder can be cleaned up.
        fs::permissions(d + "/locked", fs::perms::owner_all);
    }

    const std::string log = ReadFile(CKRLog::FileName());
    EXPECT_NE(log.find(" code: 39"), std::string::npos); // ENOTEMPTY with its number
}

TEST(StoragePrimitives, DeleteAndCreate)
{
    TempDir dir;
    const std::string d = dir.Path();
    // Deleting something that does not exist counts as success.
    EXPECT_EQ(CFileSurveyor::DeleteFile(d + "/nothing"), 0);
    WriteFile(d + "/f", "x");
    EXPECT_EQ(CFileSurveyor::DeleteFile(d + "/f"), 0);
    EXPECT_FALSE(fs::exists(d + "/f"));

    fs::create_directories(d + "/tree/a/b");
    WriteFile(d + "/tree/a/b/c", "x");
    // A non-recursive delete of a non-empty folder still gives 0 but leaves the tree in place.
    EXPECT_EQ(CFileSurveyor::DeleteDirectory(d + "/tree", false), 0);
    EXPECT_TRUE(fs::exists(d + "/tree/a/b/c"));
    EXPECT_EQ(CFileSurveyor::DeleteDirectory(d + "/tree", true), 0);
    EXPECT_FALSE(fs::exists(d + "/tree"));
    fs::create_directory(d + "/empty");
    // An empty folder is removed even without recursion.
    EXPECT_EQ(CFileSurveyor::DeleteDirectory(d + "/empty", false), 0);
    EXPECT_FALSE(fs::exists(d + "/empty"));
    WriteFile(d + "/plain", "x");
    // A regular file is not a folder, so it is left alone while the call still gives 0.
    EXPECT_EQ(CFileSurveyor::DeleteDirectory(d + "/plain", true), 0);
    EXPECT_TRUE(fs::exists(d + "/plain"));
    EXPECT_EQ(CFileSurveyor::DeleteDirectory(d + "/missing", true), 0);

    // A trailing separator is accepted, and an existing folder also gives true.
    EXPECT_TRUE(CFileSurveyor::CreateDirectories(d + "/x/y/z/"));
    EXPECT_TRUE(CFileSurveyor::CreateDirectories(d + "/x/y/z"));
    EXPECT_TRUE(CFileSurveyor::IsDirectory(d + "/x/y/z"));
    // Fails when a regular file takes the name or sits on the way.
    EXPECT_FALSE(CFileSurveyor::CreateDirectories(d + "/plain"));
    EXPECT_FALSE(CFileSurveyor::CreateDirectories(d + "/plain/sub"));
    EXPECT_FALSE(CFileSurveyor::IsDirectory(d + "/plain"));
}

TEST(StoragePrimitives, CopySizeAndDate)
{
    TempDir dir;
    const std::string d = dir.Path();
    WriteFile(d + "/a", "12345");
    WriteFile(d + "/b", "old");
    EXPECT_TRUE(CFileSurveyor::CopyFile(d + "/a", d + "/c"));
    EXPECT_EQ(ReadFile(d + "/c"), "12345");
    // Copying never overwrites: an existing target makes it fail and keeps its content.
    EXPECT_FALSE(CFileSurveyor::CopyFile(d + "/a", d + "/b"));
    EXPECT_EQ(ReadFile(d + "/b"), "old");
    // A failed copy leaves no target file behind.
    EXPECT_FALSE(CFileSurveyor::CopyFile(d + "/missing", d + "/e"));
    EXPECT_FALSE(fs::exists(d + "/e"));

    // The starting value 99 shows that a failure resets the size to 0 instead of leaving it as it
    // was.
    std::uint64_t size = 99;
    EXPECT_TRUE(CFileSurveyor::GetFileSize(d + "/a", size));
    EXPECT_EQ(size, 5u);
    EXPECT_FALSE(CFileSurveyor::GetFileSize(d + "/missing", size));
    EXPECT_EQ(size, 0u);

    // 1400000000 seconds is read back as 2014-05-13 16:53:20, the UTC time of that count.
    fs::last_write_time(d + "/a", 1400000000);
    EXPECT_EQ(CFileSurveyor::GetLastModDate(d + "/a").ToStr(CSyncDate::GeneralMask, false), "2014-05-13 16:53:20");
    // A missing file gives a default-constructed date.
    EXPECT_EQ(CFileSurveyor::GetLastModDate(d + "/missing"), CSyncDate());
}

TEST(StoragePrimitives, MovesNeverReplaceAnExistingFile)
{
    TempDir dir;
    const std::string d = dir.Path();
    WriteFile(d + "/IMG_1.jpg", "current");
    WriteFile(d + "/IMG_1 - 20240301_102030.jpg", "older aside");
    const CSyncDate date("2024-03-01 10:20:30");
    fs::path movedTo;
    // The dated aside name is already taken, so " - Copy" goes after the date, and the older aside
    // file is untouched.
    EXPECT_EQ(CFileSurveyor::MoveAside(d + "/IMG_1.jpg", date, &movedTo), 0);
    EXPECT_EQ(movedTo.string(), d + "/IMG_1 - 20240301_102030 - Copy.jpg");
    EXPECT_EQ(ReadFile(d + "/IMG_1 - 20240301_102030.jpg"), "older aside");
    EXPECT_EQ(ReadFile(movedTo.string()), "current");
    EXPECT_FALSE(fs::exists(d + "/IMG_1.jpg"));

    // Putting a file in place when the target has come back meanwhile.
    WriteFile(d + "/IMG_1.jpg", "newcomer");
    WriteFile(d + "/IMG_1.jpg_tmp", "received");
    fs::path placed;
    // The target has reappeared, so the temporary file lands under a copy name and the newcomer
    // stays.
    EXPECT_EQ(CFileSurveyor::MoveToFreeName(d + "/IMG_1.jpg_tmp", d + "/IMG_1.jpg", &placed), 0);
    EXPECT_EQ(placed.string(), d + "/IMG_1 - Copy.jpg");
    EXPECT_EQ(ReadFile(d + "/IMG_1.jpg"), "newcomer");
    EXPECT_EQ(ReadFile(placed.string()), "received");

    // A folder is moved the same way, never onto an existing (even empty) folder.
    fs::create_directories(d + "/Phone/Photo");
    fs::create_directories(d + "/Phone (unlinked)");
    // Even an empty existing folder is not used as a target; the moved folder gets the next free
    // name.
    EXPECT_EQ(CFileSurveyor::MoveToFreeName(d + "/Phone", d + "/Phone (unlinked)", &placed), 0);
    EXPECT_EQ(placed.string(), d + "/Phone (unlinked) - Copy");
    EXPECT_TRUE(fs::is_directory(d + "/Phone (unlinked) - Copy/Photo"));
    // A missing source gives 1001.
    EXPECT_EQ(CFileSurveyor::MoveToFreeName(d + "/gone", d + "/x", &placed), 1001);
}

TEST(StoragePrimitives, ConcurrentMovesAsideKeepEveryFile)
{
    TempDir dir;
    const std::string d = dir.Path();
    // " - Copy" names of IMG - 20240301_102030.jpg fit a file name 33 times.
    const int kThreads = 6;
    const int kFilesPerThread = 5;
    const CSyncDate date("2024-03-01 10:20:30");
    const fs::path target = d + "/shared/IMG.jpg";
    fs::create_directories(target.parent_path());
    for (int t = 0; t < kThreads; ++t) {
        fs::create_directories(d + "/src" + std::to_string(t));
        for (int i = 0; i < kFilesPerThread; ++i)
            WriteFile(d + "/src" + std::to_string(t) + "/" + std::to_string(i), std::to_string(t * 1000 + i));
    }
    // Each thread writes only its own element, so the vector needs no lock.
    std::vector<int> failures(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kFilesPerThread; ++i) {
                // Each file is first put where the others want to go, then moved aside.
                const fs::path own = d + "/src" + std::to_string(t) + "/" + std::to_string(i);
                // All threads aim at the same aside name, so every move has to find a different
                // free name; passing nullptr skips reporting where the file went.
                if (CFileSurveyor::MoveToFreeName(own, CFileSurveyor::GetAsidePath(target, date), nullptr) != 0)
                    ++failures[t];
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(failures[t], 0);

    // Thirty distinct contents in thirty entries mean no move replaced another file.
    std::set<std::string> contents;
    int files = 0;
    for (fs::directory_iterator it(target.parent_path()), end; it != end; ++it) {
        ++files;
        contents.insert(ReadFile(it->path().string()));
    }
    EXPECT_EQ(files, kThreads * kFilesPerThread);
    EXPECT_EQ(contents.size(), static_cast<size_t>(kThreads * kFilesPerThread));
    // The plain dated name and its second copy name both exist, so the free names were taken in
    // order from the first.
    EXPECT_TRUE(fs::exists(d + "/shared/IMG - 20240301_102030.jpg"));
    EXPECT_TRUE(fs::exists(d + "/shared/IMG - 20240301_102030 - Copy - Copy.jpg"));
}

TEST(StoragePrimitives, FileHashes)
{
    TempDir dir;
    const std::string d = dir.Path();
    WriteFile(d + "/empty", "");
    WriteFile(d + "/abc", "abc");
    std::string hash;
    EXPECT_TRUE(CFileSurveyor::CalculateSHA256(d + "/empty", hash, false));
    EXPECT_EQ(hash, kEmptyDigest);
    // Hashing only the first part of an empty file gives the same digest as the whole.
    EXPECT_TRUE(CFileSurveyor::CalculateSHA256(d + "/empty", hash, true));
    EXPECT_EQ(hash, kEmptyDigest);
    EXPECT_TRUE(CFileSurveyor::CalculateSHA256(d + "/abc", hash, false));
    EXPECT_EQ(hash, kAbcDigest);
    EXPECT_EQ(CFileSurveyor::CalculateSHA256(std::vector<char>{'a', 'b', 'c'}), kAbcDigest);
    EXPECT_EQ(CFileSurveyor::CalculateSHA256(std::vector<char>()), kEmptyDigest);

    // The first part: exactly 983,040 bytes, and a longer file sharing them.
    std::string part(983040, '\0');
    for (size_t i = 0; i < part.size(); ++i)
        part[i] = static_cast<char>(i * 7 + i / 251);
    WriteFile(d + "/part", part);
    WriteFile(d + "/longer", part + std::string(100000, 'z'));
    std::string whole, firstOfPart, firstOfLonger, wholeOfLonger;
    EXPECT_TRUE(CFileSurveyor::CalculateSHA256(d + "/part", whole, false));
    EXPECT_TRUE(CFileSurveyor::CalculateSHA256(d + "/part", firstOfPart, true));
    EXPECT_TRUE(CFileSurveyor::CalculateSHA256(d + "/longer", firstOfLonger, true));
    EXPECT_TRUE(CFileSurveyor::CalculateSHA256(d + "/longer", wholeOfLonger, false));
    EXPECT_EQ(whole, CFileSurveyor::CalculateSHA256(std::vector<char>(part.begin(), part.end())));
    // A file of exactly the first-part length hashes the same either way.
    EXPECT_EQ(firstOfPart, whole);
    // The longer file's first-part digest equals the shorter file's whole digest, so only the
    // first 983,040 bytes are read.
    EXPECT_EQ(firstOfLonger, whole);
    EXPECT_NE(wholeOfLonger, whole);

    // Failed calls must leave this text in place.
    hash = "unchanged";
    EXPECT_FALSE(CFileSurveyor::CalculateSHA256(d + "/missing", hash, false));
    // A folder is not a readable file, so hashing it fails.
    EXPECT_FALSE(CFileSurveyor::CalculateSHA256(d, hash, false));
    // Opening a FIFO for reading would block until a writer appears, so this checks the call
    // returns false at once.
    ASSERT_EQ(mkfifo((d + "/fifo").c_str(), 0600), 0);
    EXPECT_FALSE(CFileSurveyor::CalculateSHA256(d + "/fifo", hash, true)); // returns, never waits
    EXPECT_EQ(hash, "unchanged");
}

TEST(StoragePrimitives, AReadErrorIsNotTheEndOfTheFile)
{
    // A regular file whose first read fails with EIO: the process's own memory at offset 0.
    std::string hash = "unchanged";
    // Treating the failed read as end of file would give the empty-input digest and true. The test
    // expects false, the hash text kept, and a log entry.
    EXPECT_FALSE(CFileSurveyor::CalculateSHA256("/proc/self/mem", hash, true));
    EXPECT_EQ(hash, "unchanged");
    EXPECT_NE(ReadFile(CKRLog::FileName()).find("Can't read file to check SHA"), std::string::npos);
}
