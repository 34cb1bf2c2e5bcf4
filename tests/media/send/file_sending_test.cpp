/*
 * Tests how the media facade sends a stored file to a device over a fake download connection. Each
 * test writes files under the owner's folder in the store, asks the facade for one, and checks
 * what the connection records: the single announcement of size and SHA-256 hash, the raw bytes and
 * their chunks, any status codes, and keep-alive starts and stops. A send that answers with a
 * status code still returns true; false means the connection is to be ended. Each fixture gets its
 * own owner, so tests never share a device folder.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include <boost/filesystem/operations.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "common/PatternBytes.h"
#include "media/send/BalancedFileInfo.h"
#include "media/store/FileSurveyor.h"
#include "media/ZadivUzedFacade.h"
#include "platform/Functions.h"
#include "support/BrowseStore.h"
#include "support/FakeDownloadConnection.h"
#include "support/TempLog.h"

namespace fs = boost::filesystem;
using media_test::BrowseStore;
using media_test::FakeDownloadConnection;
using media_test::ReadFile;
using media_test::WriteFile;

namespace {

::testing::Environment* const g_log = ::testing::AddGlobalTestEnvironment(new media_test::TempLog);
::testing::Environment* const g_store =
    ::testing::AddGlobalTestEnvironment(BrowseStore::s_pStore = new BrowseStore);

// Hashes the text with the same SHA-256 routine the sender uses, so announced hashes can be
// compared directly.
std::string Sha(const std::string& bytes)
{
    return CFileSurveyor::CalculateSHA256(std::vector<char>(bytes.begin(), bytes.end()));
}

class FileSending : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Function-local static, so the count runs across all tests of the suite: the first test
        // gets "Owner1" with MAC ending ":11", the second "Owner2" with ":12", and so on.
        static int counter = 0;
        ++counter;
        m_Owner = media_test::PairDevice(L"Owner" + std::to_wstring(counter), "02:51:00:00:00:" + std::to_string(10 + counter));
        m_pConnection.reset(new FakeDownloadConnection(m_Owner));
    }

    // The owner's device folder is named by the owner's name in UTF-8 under the store's main
    // folder.
    fs::path Folder() const { return fs::path(BrowseStore::Main()) / utf16_to_utf8(m_Owner.m_wstrName); }

    // Creates any missing parent folders before writing, and returns the full path so tests can
    // later grow, shrink or replace the file.
    fs::path Put(const std::string& relative, const std::string& bytes) const
    {
        const fs::path p = Folder() / relative;
        fs::create_directories(p.parent_path());
        WriteFile(p.string(), bytes);
        return p;
    }

    // Builds the request as a device would send it: the listed path, the file type, the resume
    // offset and the owner's MAC. Returns the facade's result, where true means the connection
    // stays open.
    bool Fetch(const std::wstring& path, int type, uint64_t offset = 0, FileScaleType scale = eScaleOriginal)
    {
        CMediaFileExt file;
        file.m_File.SetFilePath(path);
        file.m_File.m_FileType = type;
        file.m_File.m_llLastReceivedByte = offset;
        file.m_strOwnerMac = m_Owner.m_strMac;
        return CZadivUzedFacade::Instance().SendMediaFile(file, *m_pConnection, scale);
    }

    CSyncDevice m_Owner{L"", ""};
    std::unique_ptr<FakeDownloadConnection> m_pConnection;
};

} // namespace

// The listed path "DCIM/IMG_n.jpg" does not exist under Photo, so this also shows the sender
// falling back to the file name in the type folder.
TEST_F(FileSending, WholeFileGoesInChunksOfTwoMebibytesAfterItsSizeAndHash)
{
    struct Case {
        size_t size;
        std::vector<size_t> sends;
    };
    const std::vector<Case> cases = {
        {0, {}}, {1, {1}}, {2097152, {2097152}}, {2097153, {2097152, 1}}, {4194305, {2097152, 2097152, 1}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        const std::string bytes = testing_support::PatternBytes(c.size, static_cast<unsigned>(c.size));
        Put("Photo/IMG_" + std::to_string(c.size) + ".jpg", bytes);
        // A new connection for each case, so announcements and sends from earlier cases are not
        // counted again.
        m_pConnection.reset(new FakeDownloadConnection(m_Owner));
        EXPECT_TRUE(Fetch(L"DCIM/IMG_" + std::to_wstring(c.size) + L".jpg", eFileTypePhoto));
        ASSERT_EQ(m_pConnection->m_Announced.size(), 1u);
        EXPECT_EQ(m_pConnection->m_Announced[0].m_llSize, c.size);
        EXPECT_EQ(m_pConnection->m_Announced[0].m_strHash, Sha(bytes));
        EXPECT_EQ(m_pConnection->m_Sends, c.sends);
        EXPECT_TRUE(m_pConnection->m_strRaw == bytes);
        EXPECT_TRUE(m_pConnection->m_Codes.empty());
        EXPECT_EQ(m_pConnection->m_nLongTermStarts, 0);
    }
}

TEST_F(FileSending, ResumeSendsTheRestButAnnouncesTheHashOfTheWholeFile)
{
    const std::string bytes = testing_support::PatternBytes(3000000, 7);
    Put("Video/clip.mp4", bytes);
    // An offset equal to the size (3000000) is still valid: it announces a size of 0 and sends
    // nothing.
    for (const uint64_t offset : {uint64_t(1), uint64_t(2097152), uint64_t(2999999), uint64_t(3000000)}) {
        SCOPED_TRACE(offset);
        m_pConnection.reset(new FakeDownloadConnection(m_Owner));
        EXPECT_TRUE(Fetch(L"clip.mp4", eFileTypeVideo, offset));
        ASSERT_EQ(m_pConnection->m_Announced.size(), 1u);
        // The announced size is what remains after the offset, but the hash always covers the
        // whole file.
        EXPECT_EQ(m_pConnection->m_Announced[0].m_llSize, bytes.size() - offset);
        EXPECT_EQ(m_pConnection->m_Announced[0].m_strHash, Sha(bytes));
        EXPECT_TRUE(m_pConnection->m_strRaw == bytes.substr(offset));
    }
}

TEST_F(FileSending, AnOffsetBeyondTheEndIsRefusedBeforeAnyAnnouncement)
{
    Put("Photo/a.jpg", "abc");
    // The offset 4 is one past the 3-byte file, so the request is answered with code 1010. Fetch
    // still returns true.
    EXPECT_TRUE(Fetch(L"a.jpg", eFileTypePhoto, 4));
    EXPECT_TRUE(m_pConnection->m_Announced.empty());
    EXPECT_EQ(m_pConnection->m_Codes, std::vector<int>{1010});
}

TEST_F(FileSending, AFileThatGrowsIsSentAsLongAsItWasWhenHashed)
{
    const std::string bytes = testing_support::PatternBytes(100000, 3);
    const fs::path p = Put("Photo/growing.jpg", bytes);
    // Runs after the announcement, so the appended bytes come too late to be counted. The sender
    // must stop at the length it hashed.
    m_pConnection->m_OnAnnounce = [&] { std::ofstream(p.string(), std::ios::app) << "more bytes"; };
    EXPECT_TRUE(Fetch(L"growing.jpg", eFileTypePhoto, 10));
    ASSERT_EQ(m_pConnection->m_Announced.size(), 1u);
    EXPECT_EQ(m_pConnection->m_Announced[0].m_llSize, bytes.size() - 10);
    EXPECT_EQ(m_pConnection->m_Announced[0].m_strHash, Sha(bytes));
    EXPECT_TRUE(m_pConnection->m_strRaw == bytes.substr(10));
}

TEST_F(FileSending, AFileThatShrinksAfterItsAnnouncementEndsTheConnection)
{
    const fs::path p = Put("Photo/shrinking.jpg", testing_support::PatternBytes(3000000, 4));
    // Cuts the 3000000-byte file to 1000 bytes after its size went out. The promised bytes can no
    // longer be delivered, so the send fails without a status code.
    m_pConnection->m_OnAnnounce = [&] { fs::resize_file(p, 1000); };
    EXPECT_FALSE(Fetch(L"shrinking.jpg", eFileTypePhoto));
    EXPECT_EQ(m_pConnection->m_Announced.size(), 1u);
    EXPECT_TRUE(m_pConnection->m_Codes.empty());
}

TEST_F(FileSending, KeepAliveRunsWhileAFileAboveTwentyMillionBytesIsHashed)
{
    // Exactly 20,000,000 bytes does not start keep-alive. The threshold is strictly above that.
    const std::string exact(20000000, 'x');
    Put("Photo/exact.jpg", exact);
    EXPECT_TRUE(Fetch(L"exact.jpg", eFileTypePhoto));
    EXPECT_EQ(m_pConnection->m_nLongTermStarts, 0);

    const fs::path p = Put("Photo/larger.jpg", exact + "y");
    m_pConnection.reset(new FakeDownloadConnection(m_Owner));
    // Bytes appended while the hash runs are not part of the file that is sent.
    m_pConnection->m_OnLongTerm = [&] { std::ofstream(p.string(), std::ios::app) << "late"; };
    EXPECT_TRUE(Fetch(L"larger.jpg", eFileTypePhoto));
    // One start and one matching stop, so keep-alive is switched off again after hashing.
    EXPECT_EQ(m_pConnection->m_nLongTermStarts, 1);
    EXPECT_EQ(m_pConnection->m_nLongTermStops, 1);
    ASSERT_EQ(m_pConnection->m_Announced.size(), 1u);
    EXPECT_EQ(m_pConnection->m_Announced[0].m_llSize, 20000001u);
    EXPECT_EQ(m_pConnection->m_Announced[0].m_strHash, Sha(exact + "y"));
    EXPECT_EQ(m_pConnection->m_strRaw.size(), 20000001u);
}

TEST_F(FileSending, AFailedSendEndsTheLoop)
{
    Put("Photo/big.jpg", testing_support::PatternBytes(5000000, 5));
    // The first raw send succeeds and the next one fails, so only one chunk of the 5000000-byte
    // file is recorded.
    m_pConnection->m_nFailRawAfter = 1;
    EXPECT_FALSE(Fetch(L"big.jpg", eFileTypePhoto));
    EXPECT_EQ(m_pConnection->m_Sends.size(), 1u);

    m_pConnection.reset(new FakeDownloadConnection(m_Owner));
    // With the announcement refused, no data is sent at all.
    m_pConnection->m_bAnnounceSucceeds = false;
    EXPECT_FALSE(Fetch(L"big.jpg", eFileTypePhoto));
    EXPECT_TRUE(m_pConnection->m_Sends.empty());
}

TEST_F(FileSending, MissingOrRefusedFilesAnswerNotFound)
{
    Put("Photo/here.jpg", "x");
    // A missing name, an empty path, and paths that climb out of the folder with ".." are all
    // answered alike, with 1011.
    const std::vector<std::wstring> paths = {L"absent.jpg", L"", L"../Photo/here.jpg", L"x/../../here.jpg"};
    for (const std::wstring& path : paths) {
        SCOPED_TRACE(utf16_to_utf8(path));
        m_pConnection.reset(new FakeDownloadConnection(m_Owner));
        EXPECT_TRUE(Fetch(path, eFileTypePhoto));
        EXPECT_EQ(m_pConnection->m_Codes, std::vector<int>{1011});
        EXPECT_TRUE(m_pConnection->m_Announced.empty());
    }
    // A MAC that matches no known device also answers 1011. It reaches the facade directly because
    // Fetch always uses the fixture owner's MAC.
    CMediaFileExt unknownOwner;
    unknownOwner.m_File.SetFilePath(L"here.jpg");
    unknownOwner.m_File.m_FileType = eFileTypePhoto;
    unknownOwner.m_strOwnerMac = "02:ff:ff:ff:ff:ff";
    m_pConnection.reset(new FakeDownloadConnection(m_Owner));
    EXPECT_TRUE(CZadivUzedFacade::Instance().SendMediaFile(unknownOwner, *m_pConnection, eScaleOriginal));
    EXPECT_EQ(m_pConnection->m_Codes, std::vector<int>{1011});
}

TEST_F(FileSending, AFolderInPlaceOfTheFileIsAFileSystemError)
{
    // A folder named like the file, where the file is expected, gives code 1003 instead of 1011.
    fs::create_directories(Folder() / "Photo" / "dir.jpg");
    EXPECT_TRUE(Fetch(L"dir.jpg", eFileTypePhoto));
    EXPECT_EQ(m_pConnection->m_Codes, std::vector<int>{1003});
}

TEST_F(FileSending, AFileListedFromASubFolderIsFetchedByItsListedPath)
{
    Put("Photo/2024/trip/a.jpg", "from the sub-folder");
    Put("Photo/a.jpg", "from the type folder");
    Put("Photo/b.jpg", "only in the type folder");
    // When the listed sub-folder path exists it wins over a same-named file in the type folder.
    // Otherwise the file name is looked up in the type folder (b.jpg).
    EXPECT_TRUE(Fetch(L"2024/trip/a.jpg", eFileTypePhoto));
    EXPECT_EQ(m_pConnection->m_strRaw, "from the sub-folder");

    m_pConnection.reset(new FakeDownloadConnection(m_Owner));
    EXPECT_TRUE(Fetch(L"DCIM/Camera/b.jpg", eFileTypePhoto));
    EXPECT_EQ(m_pConnection->m_strRaw, "only in the type folder");
}

TEST_F(FileSending, ThumbnailsAreSizedForTheRequestingDevice)
{
    const fs::path p = Folder() / "Photo" / "wide.png";
    fs::create_directories(p.parent_path());
    // cv::Mat takes rows and then columns, so the source image is 400 wide and 300 high (4:3).
    ASSERT_TRUE(cv::imwrite(p.string(), cv::Mat(300, 400, CV_8UC3, cv::Scalar(10, 200, 30))));
    struct Case {
        FileScaleType scale;
        int width, height; // requesting display
        int cols, rows;    // thumbnail; 0 when none can be made
    };
    // The expectations set the long side of the fit-display thumbnail to the display's larger
    // dimension, clamped to 1..8192, keeping 4:3. So 300x500 gives 500 by 500*300/400=375, 4x2
    // gives 4x3, an invalid display gives 1x1, and 100000 gives 8192x6144. The square thumbnail is
    // always 200x200.
    const std::vector<Case> cases = {{eScaleSquare, 300, 500, 200, 200},
                                     {eScaleFitDisplay, 300, 500, 500, 375},
                                     {eScaleFitDisplay, 0, -7, 1, 1},
                                     {eScaleFitDisplay, 4, 2, 4, 3},
                                     {eScaleFitDisplay, 100000, 20, 8192, 6144}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        CSyncDevice requester(L"Viewer", "02:51:ff:00:00:01");
        requester.SetDeviceDisplay(c.width, c.height);
        // The connection is opened for a different requesting device, whose display sets the size.
        // The file still comes from the owner's folder.
        m_pConnection.reset(new FakeDownloadConnection(requester));
        EXPECT_TRUE(Fetch(L"wide.png", eFileTypePhoto, 0, c.scale));
        if (c.cols == 0) {
            EXPECT_EQ(m_pConnection->m_Codes, std::vector<int>{5000});
            continue;
        }
        ASSERT_EQ(m_pConnection->m_Announced.size(), 1u);
        const std::string& raw = m_pConnection->m_strRaw;
        EXPECT_EQ(m_pConnection->m_Announced[0].m_llSize, raw.size());
        // For a thumbnail, size and hash describe the encoded thumbnail bytes, not the source
        // file.
        EXPECT_EQ(m_pConnection->m_Announced[0].m_strHash, Sha(raw));
        EXPECT_EQ(m_pConnection->m_Sends.size(), 1u);
        const cv::Mat thumbnail = cv::imdecode(std::vector<uchar>(raw.begin(), raw.end()), cv::IMREAD_COLOR);
        EXPECT_EQ(thumbnail.cols, c.cols);
        EXPECT_EQ(thumbnail.rows, c.rows);
        // Bytes 1 to 3 of a PNG signature spell "PNG", whatever the source format.
        EXPECT_EQ(raw.substr(1, 3), "PNG");
    }
}

TEST_F(FileSending, NoThumbnailIsAnsweredWithItsStatus)
{
    // The data starts like a JPEG header but cannot be decoded, so no thumbnail can be made from
    // it.
    Put("Photo/broken.jpg", "\xff\xd8\xff\xe0 not really a JPEG");
    Put("Custom/notes.txt", "text");
    Put("Video/broken.mp4", "not a video");
    struct Case {
        std::wstring path;
        int type;
    };
    for (const Case& c : std::vector<Case>{{L"broken.jpg", eFileTypePhoto},
                                           {L"notes.txt", eFileTypeCustom},
                                           {L"broken.mp4", eFileTypeVideo}}) {
        SCOPED_TRACE(utf16_to_utf8(c.path));
        m_pConnection.reset(new FakeDownloadConnection(m_Owner));
        EXPECT_TRUE(Fetch(c.path, c.type, 0, eScaleSquare));
        EXPECT_EQ(m_pConnection->m_Codes, std::vector<int>{5000});
        EXPECT_TRUE(m_pConnection->m_Announced.empty());
    }
}

TEST_F(FileSending, SyncFolderFilesComeFromTheOwnersSyncFolder)
{
    const std::string bytes = testing_support::PatternBytes(5000, 9);
    Put("Sync Folder/docs/a.txt", bytes);
    CBalancedFileInfo info;
    info.m_wstrPath = L"docs/a.txt";
    info.m_llLastReceivedByte = 1000;
    info.m_strOwnerMac = m_Owner.m_strMac;
    // Balanced files are looked up under the owner's "Sync Folder" instead of a type folder. The
    // offset of 1000 leaves 4000 bytes to send.
    EXPECT_TRUE(CZadivUzedFacade::Instance().SendBalancedFile(info, *m_pConnection));
    ASSERT_EQ(m_pConnection->m_Announced.size(), 1u);
    EXPECT_EQ(m_pConnection->m_Announced[0].m_llSize, 4000u);
    EXPECT_EQ(m_pConnection->m_Announced[0].m_strHash, Sha(bytes));
    EXPECT_TRUE(m_pConnection->m_strRaw == bytes.substr(1000));

    // A missing file and a path that leaves the Sync Folder both answer 1011.
    for (const std::wstring& path : {std::wstring(L"docs/b.txt"), std::wstring(L"../Photo/x.jpg")}) {
        m_pConnection.reset(new FakeDownloadConnection(m_Owner));
        info.m_wstrPath = path;
        EXPECT_TRUE(CZadivUzedFacade::Instance().SendBalancedFile(info, *m_pConnection));
        EXPECT_EQ(m_pConnection->m_Codes, std::vector<int>{1011});
    }
}

TEST_F(FileSending, PushSendsTheOpenFileAsARequestWithItsName)
{
    const std::string bytes = testing_support::PatternBytes(70000, 11);
    const fs::path p = Put("Custom/queued/Report ä.pdf", bytes);
    // O_CLOEXEC keeps the descriptor out of any child processes. The descriptor is shared by all
    // three sends below.
    const int fd = open(p.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // The open file is what goes out, whatever now lies at its path, and only the size given.
    ASSERT_EQ(unlink(p.c_str()), 0);
    Put("Custom/queued/Report ä.pdf", "other");
    // 3000000 is more than the file holds, so that send is refused before any request or status
    // code. 60000 sends just a prefix, hashed on its own.
    for (const size_t size : {bytes.size(), size_t(3000000), size_t(60000)}) {
        SCOPED_TRACE(size);
        m_pConnection.reset(new FakeDownloadConnection(m_Owner));
        const bool sent = CZadivUzedFacade::Instance().SendFileToSocket(*m_pConnection, fd, size, utf8_to_utf16(p.string()));
        if (size > bytes.size()) {
            EXPECT_FALSE(sent);
            EXPECT_TRUE(m_pConnection->m_Requests.empty());
            EXPECT_TRUE(m_pConnection->m_Codes.empty());
            continue;
        }
        EXPECT_TRUE(sent);
        ASSERT_EQ(m_pConnection->m_Requests.size(), 1u);
        // Only the last part of the path is sent as the name, and it must keep its non-ASCII
        // character.
        EXPECT_TRUE(m_pConnection->m_Requests[0].m_wstrFileName == L"Report ä.pdf");
        EXPECT_EQ(m_pConnection->m_Requests[0].m_Info.m_llSize, size);
        EXPECT_EQ(m_pConnection->m_Requests[0].m_Info.m_strHash, Sha(bytes.substr(0, size)));
        // Each send yields bytes from the start of the file, even though the same descriptor was
        // read by the send before it.
        EXPECT_TRUE(m_pConnection->m_strRaw == bytes.substr(0, size));
    }
    close(fd);
}
