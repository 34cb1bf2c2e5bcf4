/*
 * Tests how the facade balances a device's file list against that device's folder in the browse
 * store. With device priority, balancing asks for listed files that are missing, changed or only
 * partly received, and gives a partial file's size as the offset to resume from. It also deletes
 * the ordinary Sync Folder files that the list no longer names. With computer priority it returns
 * each regular Sync Folder file with its size, hash, date and absolute path, and deletes nothing.
 * Other tests cover links that lead out of the folder, a Sync Folder that is a plain file, an
 * unknown priority, and names that are not UTF-8.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include <boost/filesystem/operations.hpp>

#include "media/store/FileSurveyor.h"
#include "media/lists/MediaFileList.h"
#include "media/ZadivUzedFacade.h"
#include "platform/Functions.h"
#include "support/BrowseStore.h"
#include "support/TempLog.h"

namespace fs = boost::filesystem;
using media_test::BrowseStore;
using media_test::TempDir;
using media_test::WriteFile;

namespace {

::testing::Environment* const g_log = ::testing::AddGlobalTestEnvironment(new media_test::TempLog);
::testing::Environment* const g_store =
    ::testing::AddGlobalTestEnvironment(BrowseStore::s_pStore = new BrowseStore);

// Put gives every file this date, and Add lists an entry with it unless told otherwise, so a file
// written by Put matches its unchanged list entry.
const char* const kDate = "2024-03-01 10:20:30";

std::string Sha(const std::string& bytes)
{
    // Computes the reference hash through the same surveyor call, so tests can compare it with
    // m_strHash.
    return CFileSurveyor::CalculateSHA256(std::vector<char>(bytes.begin(), bytes.end()));
}

class Balancing : public ::testing::Test {
protected:
    // The static counter gives each call a new name and MAC, so tests never share a device folder.
    // For example, the first call gives counter 1 and the MAC suffix 10 + 1 = 11, which makes
    // "02:71:00:00:00:11".
    CSyncDevice Pair(SyncPriority priority)
    {
        static int counter = 0;
        ++counter;
        return media_test::PairDevice(L"Balancer" + std::to_wstring(counter),
                                      "02:71:00:00:00:" + std::to_string(10 + counter), priority);
    }

    static fs::path Folder(const CSyncDevice& device)
    {
        return fs::path(BrowseStore::Main()) / utf16_to_utf8(device.m_wstrName);
    }

    // Creates any missing folders, writes the bytes, and then sets the modification time to kDate.
    static fs::path Put(const CSyncDevice& device, const std::string& relative, const std::string& bytes = "data")
    {
        const fs::path p = Folder(device) / relative;
        fs::create_directories(p.parent_path());
        WriteFile(p.string(), bytes);
        fs::last_write_time(p, CSyncDate(std::string(kDate)).ToTimeT());
        return p;
    }

    // The list key gets a "/sdcard/" prefix, while the CMediaFile keeps the bare path that the
    // balancer reports back in m_Path.
    static void Add(CMediaFileList& list, const std::wstring& path, int type, const std::string& date = kDate)
    {
        list.AddFileToList(L"/sdcard/" + path, CMediaFile(path, date, type, 0));
    }

    static int Balance(const CSyncDevice& device, const CMediaFileList& list, CBalancedFileList& out)
    {
        // Runs the facade with a default CBalanceInfo and returns its status code, 0 on success.
        return CZadivUzedFacade::Instance().BalanceFileListForDevice(device, list, out, CBalanceInfo());
    }
};

} // namespace

// keep.txt matches by date, so it is neither asked for nor deleted. changed.txt differs by one
// second, and new.txt is missing. DCIM/stored.jpg is matched by Photo/stored.jpg, so only
// DCIM/partial.jpg of the photos is asked for.
TEST_F(Balancing, DeviceWinsAsksForWhatIsMissingAndDeletesWhatTheDeviceDropped)
{
    const CSyncDevice device = Pair(ePriorityDevice);
    Put(device, "Sync Folder/keep.txt");
    Put(device, "Sync Folder/docs/old.txt");
    Put(device, "Sync Folder/.hidden");
    Put(device, "Sync Folder/part.txt_tmp");
    fs::create_directories(Folder(device) / "Sync Folder" / "empty");
    Put(device, "Photo/stored.jpg");
    Put(device, "Sync Folder/changed.txt");
    const fs::path partial = Folder(device) / "Photo" / "partial.jpg_tmp";
    // The 4000-byte _tmp file beside the missing photo becomes its resume offset, 4000.
    WriteFile(partial.string(), std::string(4000, 'p'));

    CMediaFileList list;
    Add(list, L"keep.txt", eFileTypeSyncFolder);
    Add(list, L"changed.txt", eFileTypeSyncFolder, "2024-03-01 10:20:31");
    Add(list, L"new.txt", eFileTypeSyncFolder);
    Add(list, L"DCIM/stored.jpg", eFileTypePhoto);
    Add(list, L"DCIM/partial.jpg", eFileTypePhoto);
    CBalancedFileList out;
    ASSERT_EQ(Balance(device, list, out), 0);

    std::map<std::string, std::uint64_t> asked;
    for (const CBalancedFile& file : out.m_listFiles) {
        asked[file.m_File.m_Path] = file.m_File.m_llLastReceivedByte;
        // A request carries no size or hash, since those are filled only for files the computer
        // sends.
        EXPECT_EQ(file.m_llSize, 0u);
        EXPECT_TRUE(file.m_strHash.empty());
    }
    EXPECT_EQ(asked, (std::map<std::string, std::uint64_t>{
                         {"changed.txt", 0}, {"new.txt", 0}, {"DCIM/partial.jpg", 4000}}));

    const fs::path sync = Folder(device) / "Sync Folder";
    EXPECT_TRUE(fs::exists(sync / "keep.txt"));
    EXPECT_TRUE(fs::exists(sync / "changed.txt"));
    // The list does not name docs/old.txt, so it is deleted. Its folder stays, and so do the
    // hidden file, the _tmp file and the empty folder.
    EXPECT_FALSE(fs::exists(sync / "docs" / "old.txt"));
    EXPECT_TRUE(fs::exists(sync / "docs"));
    EXPECT_TRUE(fs::exists(sync / ".hidden"));
    EXPECT_TRUE(fs::exists(sync / "part.txt_tmp"));
    EXPECT_TRUE(fs::exists(sync / "empty"));
    EXPECT_TRUE(fs::exists(Folder(device) / "Photo" / "stored.jpg"));
}

// The paths "/a/b.txt" and "./c.txt" still name the stored files, so both are kept. Nothing behind
// the "link" folder, which leads outside, is touched.
TEST_F(Balancing, DeviceWinsKeepsFilesNamedInOtherSpellingsAndNothingOutsideTheFolder)
{
    const CSyncDevice device = Pair(ePriorityDevice);
    Put(device, "Sync Folder/a/b.txt");
    Put(device, "Sync Folder/c.txt");
    TempDir outside;
    WriteFile(outside.File("precious.txt"), "outside");
    fs::create_directory_symlink(outside.Path(), Folder(device) / "Sync Folder" / "link");

    CMediaFileList list;
    Add(list, L"/a/b.txt", eFileTypeSyncFolder);
    Add(list, L"./c.txt", eFileTypeSyncFolder);
    CBalancedFileList out;
    ASSERT_EQ(Balance(device, list, out), 0);
    EXPECT_TRUE(fs::exists(Folder(device) / "Sync Folder" / "a" / "b.txt"));
    EXPECT_TRUE(fs::exists(Folder(device) / "Sync Folder" / "c.txt"));
    EXPECT_TRUE(fs::exists(outside.File("precious.txt")));

    // A list without Sync Folder entries empties the Sync Folder of ordinary files.
    CBalancedFileList none;
    // With an empty list the ordinary files go, but the file behind the link survives.
    ASSERT_EQ(Balance(device, CMediaFileList(), none), 0);
    EXPECT_FALSE(fs::exists(Folder(device) / "Sync Folder" / "a" / "b.txt"));
    EXPECT_FALSE(fs::exists(Folder(device) / "Sync Folder" / "c.txt"));
    EXPECT_TRUE(fs::exists(outside.File("precious.txt")));
}

// A file reached through a link is not counted as stored, whether the link is a folder leading
// out, a file leading out, or a file pointing at top.txt inside. Each such file is asked for from
// byte 0, and the files outside stay in place.
TEST_F(Balancing, DeviceWinsCountsNoFileBehindALinkThatLeadsOutAsStored)
{
    const CSyncDevice device = Pair(ePriorityDevice);
    TempDir outside;
    fs::create_directories(fs::path(outside.Path()) / "deep");
    for (const char* name : {"out.txt", "deep/far.txt"}) {
        WriteFile(outside.File(name), "outside");
        fs::last_write_time(outside.File(name), CSyncDate(std::string(kDate)).ToTimeT());
    }
    const fs::path sync = Folder(device) / "Sync Folder";
    Put(device, "Sync Folder/in/near.txt");
    Put(device, "Sync Folder/in/same.txt");
    Put(device, "Sync Folder/top.txt");
    fs::create_directory_symlink(outside.Path(), sync / "away");
    fs::create_symlink(outside.File("out.txt"), sync / "in" / "linked.txt");
    fs::create_symlink(sync / "top.txt", sync / "in" / "inner.txt"); // a link that stays inside
    // This makes in/part.txt a partial file, so it is asked for from offset 4000.
    WriteFile((sync / "in" / "part.txt_tmp").string(), std::string(4000, 'p'));

    const struct {
        const wchar_t* path;
        bool asked;
        std::uint64_t offset;
    } cases[] = {
        {L"in/near.txt", false, 0},  {L"in/same.txt", false, 0},    {L"top.txt", false, 0},
        {L"away/out.txt", true, 0},  {L"away/deep/far.txt", true, 0}, {L"in/linked.txt", true, 0},
        {L"in/inner.txt", true, 0},  {L"in/part.txt", true, 4000},  {L"in/missing.txt", true, 0},
    };
    CMediaFileList list;
    for (const auto& c : cases)
        Add(list, c.path, eFileTypeSyncFolder);
    CBalancedFileList out;
    ASSERT_EQ(Balance(device, list, out), 0);
    std::map<std::string, std::uint64_t> asked;
    for (const CBalancedFile& file : out.m_listFiles)
        asked[file.m_File.m_Path] = file.m_File.m_llLastReceivedByte;
    for (const auto& c : cases) {
        const std::string path = utf16_to_utf8(c.path);
        SCOPED_TRACE(path);
        ASSERT_EQ(asked.count(path), c.asked ? 1u : 0u);
        if (c.asked) {
            EXPECT_EQ(asked[path], c.offset);
        }
    }
    EXPECT_TRUE(fs::exists(outside.File("out.txt")));
    EXPECT_TRUE(fs::exists(outside.File("deep/far.txt")));
}

// With no device folder at all, both the Sync Folder entry and the Photo entry are requested, and
// balancing still returns 0.
TEST_F(Balancing, DeviceWinsWithoutAFolderAsksForEverything)
{
    CSyncDevice device = Pair(ePriorityDevice);
    fs::remove_all(Folder(device));
    CMediaFileList list;
    Add(list, L"x.txt", eFileTypeSyncFolder);
    Add(list, L"y.jpg", eFileTypePhoto);
    CBalancedFileList out;
    ASSERT_EQ(Balance(device, list, out), 0);
    EXPECT_EQ(out.m_listFiles.size(), 2u);
}

// Only docs/a.txt and b.txt come back. The hidden file, the _tmp file and the Photo folder are
// left out, and b.txt is sent even though the list already names it.
TEST_F(Balancing, ComputerWinsSendsItsWholeSyncFolder)
{
    const CSyncDevice device = Pair(ePriorityComputer);
    const fs::path a = Put(device, "Sync Folder/docs/a.txt", "alpha");
    Put(device, "Sync Folder/b.txt", "bravo!");
    Put(device, "Sync Folder/.hidden", "h");
    Put(device, "Sync Folder/c.txt_tmp", "t");
    Put(device, "Photo/p.jpg", "p");

    CMediaFileList list;
    Add(list, L"b.txt", eFileTypeSyncFolder);
    CBalancedFileList out;
    ASSERT_EQ(Balance(device, list, out), 0);
    std::map<std::string, const CBalancedFile*> byPath;
    for (const CBalancedFile& file : out.m_listFiles)
        byPath[file.m_File.m_Path] = &file;
    ASSERT_EQ(byPath.size(), 2u);
    const CBalancedFile& docs = *byPath.at("docs/a.txt");
    EXPECT_EQ(docs.m_File.m_FileType, eFileTypeSyncFolder);
    EXPECT_EQ(docs.m_File.m_llLastReceivedByte, 0u);
    EXPECT_EQ(docs.m_File.m_LastModDate.ToStr(CSyncDate::GeneralMask, false), kDate);
    // 5 is the length of "alpha".
    EXPECT_EQ(docs.m_llSize, 5u);
    EXPECT_EQ(docs.m_strHash, Sha("alpha"));
    EXPECT_EQ(docs.m_AbsolutePath, a);
    EXPECT_EQ(byPath.at("b.txt")->m_strHash, Sha("bravo!"));
    // Nothing is deleted when the computer wins.
    EXPECT_TRUE(fs::exists(a));

    // Under computer priority a missing Sync Folder is not an error; it yields an empty list.
    fs::remove_all(Folder(device) / "Sync Folder");
    CBalancedFileList empty;
    EXPECT_EQ(Balance(device, list, empty), 0);
    EXPECT_TRUE(empty.m_listFiles.empty());
}

// 1500 files go in "flat" and 1100 are spread over seven "deep" folders, each with its own content
// length and date. For example, i = 1507 gives "deep/d2/f1507.txt" (1507 % 7 = 2) with the bytes
// "file 1507" and 7 x's (1507 % 300 = 7), dated kDate + 1507 seconds.
TEST_F(Balancing, ComputerWinsListsThousandsOfFilesInTheWalksOrderEachWithItsOwnHashDateAndSize)
{
    // Enough files for several batches, each read on several threads.
    const CSyncDevice device = Pair(ePriorityComputer);
    std::map<std::string, std::string> contents;
    for (int i = 0; i < 2600; ++i) {
        const std::string relative = (i < 1500 ? "flat/" : "deep/d" + std::to_string(i % 7) + "/") + "f" +
                                     std::to_string(i) + ".txt";
        const std::string bytes = "file " + std::to_string(i) + std::string(static_cast<size_t>(i % 300), 'x');
        const fs::path p = Put(device, "Sync Folder/" + relative, bytes);
        fs::last_write_time(p, CSyncDate(std::string(kDate)).ToTimeT() + i);
        contents[relative] = bytes;
    }
    std::vector<std::string> walked;
    const fs::path syncFolder = Folder(device) / "Sync Folder";
    // The test's own walk sets the expected order, and only regular files are kept.
    for (fs::recursive_directory_iterator it(syncFolder), end; it != end; ++it)
        if (fs::is_regular_file(it->status()))
            walked.push_back(it->path().lexically_relative(syncFolder).string());

    CBalancedFileList out;
    ASSERT_EQ(Balance(device, CMediaFileList(), out), 0);
    ASSERT_EQ(out.m_listFiles.size(), walked.size());
    size_t i = 0;
    for (const CBalancedFile& file : out.m_listFiles) {
        const std::string& relative = walked[i++];
        ASSERT_EQ(file.m_File.m_Path, relative);
        const std::string& bytes = contents.at(relative);
        EXPECT_EQ(file.m_strHash, Sha(bytes)) << relative;
        EXPECT_EQ(file.m_llSize, bytes.size()) << relative;
        // Reads the number after the last 'f', and stol stops at the dot. For example,
        // "flat/f42.txt" gives 42, so its expected date is kDate + 42 seconds.
        const long index = std::stol(relative.substr(relative.rfind('f') + 1));
        EXPECT_EQ(file.m_File.m_LastModDate, CSyncDate(static_cast<long>(CSyncDate(std::string(kDate)).ToTimeT() + index)))
            << relative;
        EXPECT_EQ(file.m_AbsolutePath, syncFolder / relative);
    }
}

// A plain file where the Sync Folder should be gives 1003 under both priorities.
TEST_F(Balancing, NotAFolderIsAFileSystemError)
{
    const CSyncDevice computer = Pair(ePriorityComputer);
    fs::remove_all(Folder(computer) / "Sync Folder");
    WriteFile((Folder(computer) / "Sync Folder").string(), "file");
    CBalancedFileList out;
    EXPECT_EQ(Balance(computer, CMediaFileList(), out), 1003);

    CSyncDevice device = computer;
    device.m_SyncPriority = ePriorityDevice;
    EXPECT_EQ(Balance(device, CMediaFileList(), out), 1003);
}

// Value 2 is neither priority the balancer acts on, so it returns 0 with no requests and no
// deletions.
TEST_F(Balancing, AnUnknownPriorityChangesNothing)
{
    CSyncDevice device = Pair(ePriorityDevice);
    Put(device, "Sync Folder/stays.txt");
    device.m_SyncPriority = static_cast<SyncPriority>(2);
    CMediaFileList list;
    Add(list, L"wanted.txt", eFileTypeSyncFolder);
    CBalancedFileList out;
    EXPECT_EQ(Balance(device, list, out), 0);
    EXPECT_TRUE(out.m_listFiles.empty());
    EXPECT_TRUE(fs::exists(Folder(device) / "Sync Folder" / "stays.txt"));
}

namespace {

// How a device's Sync Folder reaches another device's Photo folder.
struct LinkCase {
    const char* name;
    bool wholeSyncFolder; // the Sync Folder itself is the link, else a folder inside it
};

// Lets gtest print a parameter by its name.
std::ostream& operator<<(std::ostream& out, const LinkCase& link) { return out << link.name; }

class BalancingBehindLinks : public Balancing, public ::testing::WithParamInterface<LinkCase> {
protected:
    // Links the device's Sync Folder, or a folder in it, to the other's Photo folder.
    static void LinkToPhotos(const CSyncDevice& device, const CSyncDevice& other, bool wholeSyncFolder)
    {
        // For the whole-folder case the Sync Folder is removed first, so the link can take its
        // place. Otherwise the link becomes "other" inside it.
        const fs::path photos = Folder(other) / "Photo";
        const fs::path sync = Folder(device) / "Sync Folder";
        if (wholeSyncFolder)
            fs::remove_all(sync);
        fs::create_directory_symlink(photos, wholeSyncFolder ? sync : sync / "other");
    }
};

} // namespace

// Under device priority, even an empty list must not delete the other device's photo, and under
// computer priority that photo must not be listed.
TEST_P(BalancingBehindLinks, NeitherListsNorDeletesAnotherDevicesFiles)
{
    const CSyncDevice other = Pair(ePriorityComputer);
    const fs::path photo = Put(other, "Photo/IMG_1.jpg", "photo");
    CSyncDevice device = Pair(ePriorityDevice);
    LinkToPhotos(device, other, GetParam().wholeSyncFolder);

    CBalancedFileList out;
    ASSERT_EQ(Balance(device, CMediaFileList(), out), 0);
    EXPECT_TRUE(fs::exists(photo)) << GetParam().name;

    device.m_SyncPriority = ePriorityComputer;
    CBalancedFileList listed;
    ASSERT_EQ(Balance(device, CMediaFileList(), listed), 0);
    EXPECT_TRUE(listed.m_listFiles.empty()) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(Links, BalancingBehindLinks,
                         ::testing::Values(LinkCase{"folder link inside the Sync Folder", false},
                                           LinkCase{"Sync Folder that is a link", true}),
                         [](const ::testing::TestParamInfo<LinkCase>& info) {
                             // gtest needs test names made only of letters, digits and
                             // underscores, so fixed suffixes are used here instead of the case
                             // names.
                             return info.param.wholeSyncFolder ? std::string("WholeSyncFolder")
                                                               : std::string("FolderInside");
                         });

// A file or a folder whose name is not UTF-8 is left out of the computer's list and is not deleted
// under device priority, while plain.txt is deleted. The log line writes the bad byte as a
// backslash-x escape.
TEST_F(Balancing, NamesThatAreNotUtf8AreNeitherListedNorDeleted)
{
    const CSyncDevice computer = Pair(ePriorityComputer);
    const fs::path latin = Put(computer, "Sync Folder/caf\xe9.txt", "latin");
    const fs::path inFolder = Put(computer, "Sync Folder/\xe9t\xe9/x.txt", "x");
    Put(computer, "Sync Folder/plain.txt", "plain");

    CBalancedFileList listed;
    ASSERT_EQ(Balance(computer, CMediaFileList(), listed), 0);
    ASSERT_EQ(listed.m_listFiles.size(), 1u);
    EXPECT_EQ(listed.m_listFiles.front().m_File.m_Path, "plain.txt");

    CSyncDevice device = computer;
    device.m_SyncPriority = ePriorityDevice;
    CBalancedFileList out;
    ASSERT_EQ(Balance(device, CMediaFileList(), out), 0);
    EXPECT_TRUE(fs::exists(latin));
    EXPECT_TRUE(fs::exists(inFolder));
    EXPECT_FALSE(fs::exists(Folder(device) / "Sync Folder" / "plain.txt"));
    const std::string log = media_test::ReadFile(CKRLog::FileName());
    EXPECT_NE(log.find("Skipped a name that is not UTF-8: " + (Folder(device) / "Sync Folder").string() +
                       "/caf\\xe9.txt"),
              std::string::npos);
}
