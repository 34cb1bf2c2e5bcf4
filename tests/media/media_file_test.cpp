/*
 * Checks how the media records fill their fields: the path from a wide string or a filesystem
 * path, the date from text, and the sizes, hashes and owners of the extended records. The list
 * types are then checked for which entry wins on a repeated key, the order their entries come out
 * in, and that assignment replaces what the target held. Each test logs to a file in a temporary
 * folder of its own.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "media/MediaFile.h"
#include "media/lists/MediaFileList.h"
#include "platform/Log.h"
#include "support/TempDir.h"

namespace {

class MediaFileTest : public ::testing::Test {
protected:
    // Set before each test, so any logging while the records are built goes to this test's folder.
    void SetUp() override { CKRLog::SetLogFileName(m_dir.File("test.log")); }
    media_test::TempDir m_dir;
};

const std::string kDate = "2014-05-01 10:20:30";

TEST_F(MediaFileTest, WidePathLosesItsMarkersOnlyInTheComputerPath)
{
    // Built from a wide path, the wide form is kept as given, while the computer path drops the
    // :nopm: marker.
    const CMediaFile wide(std::wstring(L"Photos/:nopm:IMG_1.jpg"), kDate, eFileTypePhoto, 7);
    EXPECT_EQ(wide.m_wstrPath, L"Photos/:nopm:IMG_1.jpg");
    EXPECT_EQ(wide.m_Path, "Photos/IMG_1.jpg");
    EXPECT_EQ(wide.m_FileType, eFileTypePhoto);
    EXPECT_EQ(wide.m_llLastReceivedByte, 7u);
    EXPECT_EQ(wide.m_LastModDate, CSyncDate(kDate));

    // Built from a filesystem path, the marker is kept in both forms.
    const CMediaFile fsPath(boost::filesystem::path("Photos/:nopm:IMG_1.jpg"), kDate, eFileTypePhoto, 0);
    EXPECT_EQ(fsPath.m_Path, "Photos/:nopm:IMG_1.jpg");
    EXPECT_EQ(fsPath.m_wstrPath, L"Photos/:nopm:IMG_1.jpg");
}

TEST_F(MediaFileTest, NonAsciiPathsAreUtf8OnTheComputerSide)
{
    // Non-ASCII folder and file names with the marker in the file name; the wide-built record must
    // give these UTF-8 bytes without the marker, and the path-built one the wide form without it.
    const std::wstring wide = L"Sync Folder/\u0444\u043e\u0442\u043e/\u3042:nopm:.jpg";
    const std::string utf8 = "Sync Folder/\xd1\x84\xd0\xbe\xd1\x82\xd0\xbe/\xe3\x81\x82.jpg";
    const CMediaFile fromWide(wide, kDate, eFileTypeSyncFolder, 0);
    EXPECT_EQ(fromWide.m_Path, utf8);

    const CMediaFile fromPath(boost::filesystem::path(utf8), kDate, eFileTypeSyncFolder, 0);
    EXPECT_EQ(fromPath.m_wstrPath, L"Sync Folder/\u0444\u043e\u0442\u043e/\u3042.jpg");
}

TEST_F(MediaFileTest, UnreadableDateStillMakesTheRecord)
{
    // A date text that can't be parsed leaves the default CSyncDate, while path and type are still
    // set.
    const CMediaFile file(std::wstring(L"Video/a.mp4"), "yesterday", eFileTypeVideo, 0);
    EXPECT_EQ(file.m_Path, "Video/a.mp4");
    EXPECT_EQ(file.m_LastModDate, CSyncDate());
}

TEST_F(MediaFileTest, ExtendedRecordsTakeEveryField)
{
    const CMediaFileExt ext("Photo/a.jpg", kDate, eFileTypePhoto, "AA:BB", 3, 1000, "ab12", true);
    EXPECT_EQ(ext.m_File.m_Path, "Photo/a.jpg");
    EXPECT_EQ(ext.m_File.m_llLastReceivedByte, 3u);
    EXPECT_EQ(ext.m_strOwnerMac, "AA:BB");
    EXPECT_EQ(ext.m_llFileSize, 1000u);
    EXPECT_EQ(ext.m_strHash, "ab12");
    EXPECT_TRUE(ext.m_bNew);

    // The last three arguments are size, hash and absolute path.
    const CBalancedFile balanced("Sync Folder/a", kDate, eFileTypeSyncFolder, 0, 42, "ff", "/abs/a");
    EXPECT_EQ(balanced.m_llSize, 42u);
    EXPECT_EQ(balanced.m_strHash, "ff");
    EXPECT_EQ(balanced.m_AbsolutePath.string(), "/abs/a");

    // Made from a plain record, the extra fields stay zero or empty.
    const CBalancedFile fromFile(ext.m_File);
    EXPECT_EQ(fromFile.m_File.m_Path, "Photo/a.jpg");
    EXPECT_EQ(fromFile.m_llSize, 0u);
    EXPECT_TRUE(fromFile.m_strHash.empty());
    EXPECT_TRUE(fromFile.m_AbsolutePath.empty());
}

TEST_F(MediaFileTest, PacketSizeKeepsItsValueAndRefusesNegatives)
{
    const CTransferMediaFileInfo packet(5, "Photo/a.jpg", kDate, "0", eFileTypePhoto, 9);
    EXPECT_EQ(packet.m_Info.m_llSize, 5u);
    EXPECT_EQ(packet.m_Info.m_strHash, "0");
    EXPECT_EQ(packet.m_File.m_llLastReceivedByte, 9u);

    // The size comes in as an int: -1 is stored as 0 rather than wrapping round, and the largest
    // int, 2147483647, is kept exactly.
    const CTransferMediaFileInfo negative(-1, "Photo/a.jpg", kDate, "0", eFileTypePhoto, 0);
    EXPECT_EQ(negative.m_Info.m_llSize, 0u);
    const CTransferMediaFileInfo largest(std::numeric_limits<int>::max(), "p", kDate, "0", eFileTypePhoto, 0);
    EXPECT_EQ(largest.m_Info.m_llSize, 2147483647u);
}

TEST_F(MediaFileTest, RequestRecordsStartEmpty)
{
    // Defaults: file types -1, no MAC and a count of 0.
    EXPECT_EQ(CRequestMediaFileList().m_nFileTypes, -1);
    EXPECT_TRUE(CRequestMediaFileList().m_strMac.empty());
    EXPECT_EQ(CNewFilesInfo().m_llCount, 0u);
}

TEST_F(MediaFileTest, MapListKeepsTheFirstFileOfAKeyInKeyOrder)
{
    CMediaFileList list;
    list.AddFileToList(L"b", CMediaFile(std::wstring(L"first"), kDate, eFileTypePhoto, 0));
    // A second file under key b does not replace the first.
    list.AddFileToList(L"b", CMediaFile(std::wstring(L"second"), kDate, eFileTypePhoto, 0));
    list.AddFileToList(L"\u00e4", CMediaFile(std::wstring(L"umlaut"), kDate, eFileTypePhoto, 0));
    list.AddFileToList(L"a", CMediaFile(std::wstring(L"a"), kDate, eFileTypePhoto, 0));

    std::vector<std::wstring> keys;
    for (const auto& entry : list.m_mapFiles)
        keys.push_back(entry.first);
    // Keys come out by character value, so the key above ASCII sorts after b.
    EXPECT_EQ(keys, (std::vector<std::wstring>{L"a", L"b", L"\u00e4"}));
    EXPECT_EQ(list.m_mapFiles.at(L"b").m_wstrPath, L"first");

    CMediaFileList copy;
    copy.AddFileToList(L"z", CMediaFile());
    // Assignment replaces the contents: z is gone and only the three copied keys remain.
    copy = list;
    EXPECT_EQ(copy.m_mapFiles.size(), 3u);
    EXPECT_EQ(copy.m_mapFiles.count(L"z"), 0u);
}

TEST_F(MediaFileTest, BalancedListKeepsDuplicatesAndTakesAMapInKeyOrder)
{
    CBalancedFileList list;
    const CBalancedFile file("Sync Folder/x", kDate, eFileTypeSyncFolder, 0, 10, "aa", "/abs/x");
    for (int i = 0; i < 5; ++i)
        list.AddFileToList(file);
    ASSERT_EQ(list.m_listFiles.size(), 5u);

    CMediaFileList map;
    map.AddFileToList(L"c", CMediaFile(std::wstring(L"Sync Folder/c"), kDate, eFileTypeSyncFolder, 0));
    map.AddFileToList(L"a", CMediaFile(std::wstring(L"Sync Folder/a"), kDate, eFileTypeSyncFolder, 0));
    map.AddFileToList(L"b", CMediaFile(std::wstring(L"Sync Folder/b"), kDate, eFileTypeSyncFolder, 0));
    // Assigning a map list makes one balanced entry per map entry in key order, so c, a, b come
    // out as a, b, c, with size, hash and absolute path empty since a plain record has none.
    list = map;

    std::vector<std::string> paths;
    for (const auto& entry : list.m_listFiles) {
        paths.push_back(entry.m_File.m_Path);
        EXPECT_EQ(entry.m_llSize, 0u);
        EXPECT_TRUE(entry.m_strHash.empty());
        EXPECT_TRUE(entry.m_AbsolutePath.empty());
    }
    EXPECT_EQ(paths, (std::vector<std::string>{"Sync Folder/a", "Sync Folder/b", "Sync Folder/c"}));

    CBalancedFileList other;
    other.AddFileToList(file);
    // Assigning replaces the file added first: 3 entries, not 4.
    other = list;
    ASSERT_EQ(other.m_listFiles.size(), 3u);
    EXPECT_EQ(other.m_listFiles.front().m_File.m_Path, "Sync Folder/a");
}

TEST_F(MediaFileTest, TimeListHoldsEqualKeysInInsertionOrder)
{
    CMediaFileListExt list;
    const long times[] = {100, 200, 100};
    const char* names[] = {"first", "second", "third"};
    for (int i = 0; i < 3; ++i) {
        CMediaFileExt file;
        file.m_File.m_Path = names[i];
        file.m_File.m_LastModDate = CSyncDate(times[i]);
        // Keyed by the modification time in seconds; the first and third files share 100.
        list.AddFileToList(file.m_File.m_LastModDate.ToTimeT(), file);
    }
    std::vector<std::pair<std::uint64_t, std::string>> held;
    for (const auto& entry : list.m_mapFilesByTime)
        held.emplace_back(entry.first, entry.second.m_File.m_Path);
    const std::vector<std::pair<std::uint64_t, std::string>> expected = {
        {100, "first"}, {100, "third"}, {200, "second"}};
    EXPECT_EQ(held, expected);
}

} // namespace
