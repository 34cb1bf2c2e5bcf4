/*
 * Tests CFileListBrowsed, a per-object list of the files seen on a device, keyed by MAC and path
 * and carrying an lmd date, and saved as XML. IsNew asks only whether a path is known for that
 * MAC. IsAlreadyBrowsed marks the file as met in the current listing, keeps the date given, and
 * reports whether the stored date was the same. Save writes only the files met since loading, and
 * it leaves the file untouched when nothing changed. A failed or impossible save leaves any old
 * file intact.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <sys/resource.h>

#include <boost/filesystem/operations.hpp>

#include "media/lists/FileListBrowsed.h"
#include "platform/Functions.h"
#include "support/FreshProcess.h"
#include "support/TempDir.h"
#include "support/TempLog.h"

namespace fs = boost::filesystem;
using media_test::ReadFile;
using media_test::TempDir;
using media_test::WriteFile;

namespace {

::testing::Environment* const g_log = ::testing::AddGlobalTestEnvironment(new media_test::TempLog);

const char* const kMac = "00:11:22:33:44:55";
const char* const kHeader = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";

// Builds a browsed entry from date text, with its second member set to false.
CFileListBrowsed::CFileBrowsed At(const std::string& text) { return {CSyncDate(text), false}; }

} // namespace

TEST(FileListBrowsed, FileNameComesFromTheMac)
{
    // Colons become dashes, and .dat is appended.
    EXPECT_TRUE(CFileListBrowsed::ComposePathByMAC("AA:BB:CC:DD:EE:FF") == L"AA-BB-CC-DD-EE-FF.dat");
    // Text that is not usable as a file name, such as "../x" or a MAC holding a NUL, gives an
    // empty path.
    EXPECT_TRUE(CFileListBrowsed::GetListFilePathByMAC("../x").empty());
    EXPECT_TRUE(CFileListBrowsed::GetListFilePathByMAC(std::string("a\0b", 3)).empty());
    const std::wstring path = CFileListBrowsed::GetListFilePathByMAC(kMac);
    // The list file is placed directly under GetAllUsersApplicationPath.
    EXPECT_TRUE(path == std::wstring(GetAllUsersApplicationPath()) + L"/00-11-22-33-44-55.dat");
}

TEST(FileListBrowsed, SaveWritesOnlyTheFilesMetByTheListing)
{
    TempDir dir;
    const std::string file = dir.File("00-11-22-33-44-55.dat");
    CFileListBrowsed list;
    ASSERT_TRUE(list.Initialize(utf8_to_utf16(file)));
    // A fresh list saves as a self-closed Root.
    ASSERT_TRUE(list.Save());
    EXPECT_EQ(ReadFile(file), std::string(kHeader) + "<Root/>");

    // The first sighting returns false but records the file as met.
    EXPECT_FALSE(list.IsAlreadyBrowsed(kMac, "Photo/a&b.jpg", At("2024-01-02 03:04:05")));
    // An entry added only through AddOldFile is not met in the listing, so it is absent from the
    // saved text below.
    list.AddOldFile(kMac, "Video/old.mp4", "2020-01-01 00:00:00", false);
    ASSERT_TRUE(list.Save());
    EXPECT_EQ(ReadFile(file), std::string(kHeader) + "<Root><Device mac=\"" + kMac +
                                  "\"><File path=\"Photo/a&amp;b.jpg\" lmd=\"2024-01-02 03:04:05\"/></Device></Root>");
    // No temporary file is left beside the list.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 1);
}

TEST(FileListBrowsed, ASecondListingKnowsWhatTheFirstShowed)
{
    TempDir dir;
    const std::wstring file = utf8_to_utf16(dir.File("list.dat"));
    {
        CFileListBrowsed first;
        first.Initialize(file);
        // An unseen path is new.
        EXPECT_TRUE(first.IsNew(kMac, "Photo/a.jpg", At("2024-01-02 03:04:05")));
        EXPECT_FALSE(first.IsAlreadyBrowsed(kMac, "Photo/a.jpg", At("2024-01-02 03:04:05")));
        EXPECT_FALSE(first.IsAlreadyBrowsed(kMac, "Photo/sub/ü.jpg", At("2024-01-02 03:04:06")));
        EXPECT_FALSE(first.IsAlreadyBrowsed(kMac, "Screenshot/s.png", At("2024-01-02 03:04:07")));
        ASSERT_TRUE(first.Save());
    }
    CFileListBrowsed second;
    second.Initialize(file);
    // Known paths are not new, whatever date is passed.
    EXPECT_FALSE(second.IsNew(kMac, "Photo/a.jpg", At("1999-01-01 00:00:00")));
    // The double slash names the same path as the single one saved earlier.
    EXPECT_FALSE(second.IsNew(kMac, "Photo//sub/ü.jpg", At("1999-01-01 00:00:00")));
    // Paths are kept per MAC, so another device does not know this path.
    EXPECT_TRUE(second.IsNew("other", "Photo/a.jpg", At("1999-01-01 00:00:00")));
    // The same path with the same date counts as already browsed.
    EXPECT_TRUE(second.IsAlreadyBrowsed(kMac, "Photo/a.jpg", At("2024-01-02 03:04:05")));
    // A changed date is new once, and the new date is kept.
    EXPECT_FALSE(second.IsAlreadyBrowsed(kMac, "Photo/sub/ü.jpg", At("2024-06-01 00:00:00")));
    EXPECT_TRUE(second.IsAlreadyBrowsed(kMac, "Photo/sub/ü.jpg", At("2024-06-01 00:00:00")));
    ASSERT_TRUE(second.Save());
    const std::string saved = ReadFile(utf16_to_utf8(file));
    EXPECT_NE(saved.find("lmd=\"2024-06-01 00:00:00\""), std::string::npos);
    // s.png was not met in the second listing, so it is dropped on save.
    EXPECT_EQ(saved.find("Screenshot/s.png"), std::string::npos);
}

TEST(FileListBrowsed, AListLoadedInTheBackgroundIsWholeAtItsFirstUse)
{
    TempDir dir;
    const std::string file = dir.File("list.dat");
    std::string text = std::string(kHeader) + "<Root><Device mac=\"" + kMac + "\">";
    // 20000 entries give the background load something to do.
    for (int i = 0; i < 20000; ++i)
        text += "<File path=\"Photo/p" + std::to_string(i) + ".jpg\" lmd=\"2024-01-02 03:04:05\"/>";
    text += "</Device></Root>";
    WriteFile(file, text);
    {
        // Ended while it may still be loading.
        CFileListBrowsed dropped;
        // The object is destroyed right after InitializeInBackground returns.
        dropped.InitializeInBackground(utf8_to_utf16(file));
    }
    CFileListBrowsed list;
    list.InitializeInBackground(utf8_to_utf16(file));
    // The first use sees the whole list: the last entry, p19999, is known and p20000 is not.
    EXPECT_FALSE(list.IsNew(kMac, "Photo/p19999.jpg", At("1999-01-01 00:00:00")));
    EXPECT_TRUE(list.IsNew(kMac, "Photo/p20000.jpg", At("1999-01-01 00:00:00")));
    for (int i = 0; i < 20000; ++i)
        ASSERT_TRUE(list.IsAlreadyBrowsed(kMac, "Photo/p" + std::to_string(i) + ".jpg", At("2024-01-02 03:04:05")));
    ASSERT_TRUE(list.Save());
    // Meeting every entry with its stored date and saving reproduces the original bytes.
    EXPECT_EQ(ReadFile(file), text);
}

TEST(FileListBrowsed, AListingThatChangesNothingLeavesTheFileAsItIs)
{
    TempDir dir;
    const std::string path = dir.File("list.dat");
    const std::wstring file = utf8_to_utf16(path);
    {
        CFileListBrowsed first;
        first.Initialize(file);
        first.IsAlreadyBrowsed(kMac, "Photo/a.jpg", At("2024-01-02 03:04:05"));
        first.IsAlreadyBrowsed(kMac, "Photo/b.jpg", At("2024-01-02 03:04:06"));
        ASSERT_TRUE(first.Save());
    }
    // The file is dated back before each listing: a rewrite dates it now.
    const auto rewritten = [&](const std::function<void()>& listing) {
        // A fixed past time, so any rewrite moves the modification time away from it.
        fs::last_write_time(path, 946684800);
        listing();
        return fs::last_write_time(path) != 946684800;
    };
    const auto listing = [&](const std::vector<std::pair<std::string, std::string>>& files) {
        CFileListBrowsed list;
        list.Initialize(file);
        for (const auto& entry : files)
            list.IsAlreadyBrowsed(kMac, entry.first, At(entry.second));
        return list.Save();
    };
    // The same files and dates in a different order do not rewrite the file, and Save still
    // returns true.
    EXPECT_FALSE(rewritten([&] {
        EXPECT_TRUE(listing({{"Photo/b.jpg", "2024-01-02 03:04:06"}, {"Photo/a.jpg", "2024-01-02 03:04:05"}}));
    }));

    // A redated, an added and a vanished file each make the list be written again.
    const std::vector<std::vector<std::pair<std::string, std::string>>> changes = {
        {{"Photo/a.jpg", "2024-01-02 03:04:05"}, {"Photo/b.jpg", "2025-01-01 00:00:00"}},
        {{"Photo/a.jpg", "2024-01-02 03:04:05"}, {"Photo/b.jpg", "2025-01-01 00:00:00"}, {"Photo/c.jpg", "2024-01-02 03:04:07"}},
        {{"Photo/a.jpg", "2024-01-02 03:04:05"}, {"Photo/c.jpg", "2024-01-02 03:04:07"}},
    };
    for (const auto& change : changes) {
        EXPECT_TRUE(rewritten([&] { EXPECT_TRUE(listing(change)); })) << change.size();
        for (const auto& entry : change)
            EXPECT_NE(ReadFile(path).find("path=\"" + entry.first + "\" lmd=\"" + entry.second + "\""), std::string::npos);
    }
    // After the last listing, b is no longer in the file.
    EXPECT_EQ(ReadFile(path).find("Photo/b.jpg"), std::string::npos);
}

TEST(FileListBrowsed, DamagedOrMissingFilesStartEmpty)
{
    TempDir dir;
    // Empty, truncated, wrong root element, and binary bytes.
    const std::vector<std::string> contents = {
        "",
        "<Root><Device mac=\"00:11:22:33:44:55\"><File path=\"Photo/a.jpg\"",
        "<Other><Device mac=\"00:11:22:33:44:55\"><File path=\"Photo/a.jpg\" lmd=\"2024-01-02 03:04:05\"/></Device></Other>",
        "\x01\x02\x03 binary",
    };
    for (const std::string& content : contents) {
        SCOPED_TRACE(content);
        WriteFile(dir.File("list.dat"), content);
        CFileListBrowsed list;
        // Initialize still succeeds on a damaged file.
        EXPECT_TRUE(list.Initialize(utf8_to_utf16(dir.File("list.dat"))));
        // Nothing was loaded, so the path is new.
        EXPECT_TRUE(list.IsNew(kMac, "Photo/a.jpg", At("2024-01-02 03:04:05")));
        ASSERT_TRUE(list.Save());
        EXPECT_EQ(ReadFile(dir.File("list.dat")), std::string(kHeader) + "<Root/>");
    }
    CFileListBrowsed absent;
    // A missing file also initializes successfully, as an empty list.
    EXPECT_TRUE(absent.Initialize(utf8_to_utf16(dir.File("absent.dat"))));
}

TEST(FileListBrowsed, AnEntryWithoutAReadableDateIsNewAgain)
{
    TempDir dir;
    WriteFile(dir.File("list.dat"), std::string(kHeader) + "<Root><Device mac=\"" + kMac +
                                        "\"><File path=\"Photo/a.jpg\"/><File path=\"Photo/b.jpg\" lmd=\"soon\"/>"
                                        "<File lmd=\"2024-01-02 03:04:05\"/></Device></Root>");
    CFileListBrowsed list;
    list.Initialize(utf8_to_utf16(dir.File("list.dat")));
    // The path is known even though it has no date.
    EXPECT_FALSE(list.IsNew(kMac, "Photo/a.jpg", At("2024-01-02 03:04:05")));
    // With no stored date to compare, the file is not counted as already browsed.
    EXPECT_FALSE(list.IsAlreadyBrowsed(kMac, "Photo/a.jpg", At("2024-01-02 03:04:05")));
    // An unparseable date behaves the same way.
    EXPECT_FALSE(list.IsAlreadyBrowsed(kMac, "Photo/b.jpg", At("2024-01-02 03:04:05")));
    // A File without path is held under "unknownFilename".
    EXPECT_FALSE(list.IsNew(kMac, "unknownFilename", At("2024-01-02 03:04:05")));
}

TEST(FileListBrowsed, ASaveThatCannotWriteKeepsTheOldList)
{
    TempDir dir;
    const std::string file = dir.File("list.dat");
    CFileListBrowsed list;
    list.Initialize(utf8_to_utf16(file));
    list.IsAlreadyBrowsed(kMac, "Photo/a.jpg", At("2024-01-02 03:04:05"));
    ASSERT_TRUE(list.Save());
    const std::string before = ReadFile(file);
    // The 100 added files push the new content past the size limit set below.
    for (int i = 0; i < 100; ++i)
        list.IsAlreadyBrowsed(kMac, "Photo/b" + std::to_string(i) + ".jpg", At("2024-01-02 03:04:05"));
    // Writes beyond the size limit fail, as on a full disk.
    media_test::InFreshProcess([&] {
        signal(SIGXFSZ, SIG_IGN);
        // Both soft and hard limits are set just above the old size.
        const rlimit limit = {before.size() + 16, before.size() + 16};
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
        EXPECT_FALSE(list.Save());
    });
    // The old list is still whole, and no temporary file is left beside it.
    EXPECT_EQ(ReadFile(file), before);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 1);

    CFileListBrowsed uninitialised;
    // Saving without Initialize fails.
    EXPECT_FALSE(uninitialised.Save());
    CFileListBrowsed noFolder;
    noFolder.Initialize(utf8_to_utf16(dir.File("missing/list.dat")));
    // A list whose folder does not exist cannot be saved.
    EXPECT_FALSE(noFolder.Save());
}
