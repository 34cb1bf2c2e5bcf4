/*
 * Tests for receiving uploaded media pieces through CZadivUzedFacade. Each test pairs a device of
 * its own, sends one or more pieces through a FakeUploadConnection, and checks the return code,
 * how many bytes the connection consumed, the placed file or its "_tmp" partial file, and the
 * recorded hash and date. A global UploadStore environment is set up once, before any test, and
 * provides the settings file, the hash store and the main folder "M" that every device folder sits
 * under. The last tests reach past RecieveMediaFile: presence checks through
 * CheckFileListForDevice, finishing through EndFileReceive, and CUploadTarget claims that keep two
 * uploads off one stored file.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <memory>
#include <thread>
#include <vector>
#include <unistd.h>
#include <sys/resource.h>

#include <boost/filesystem/operations.hpp>

#include "common/PatternBytes.h"
#include "media/lists/FileHashes.h"
#include "media/store/FileSurveyor.h"
#include "media/lists/MediaFileList.h"
#include "media/upload/ResumeDownload.h"
#include "media/devices/SettingsKeys.h"
#include "media/devices/SettingsManager.h"
#include "media/upload/UploadHash.h"
#include "media/upload/UploadTarget.h"
#include "media/upload/UploadsAtOnce.h"
#include "media/ZadivUzedFacade.h"
#include "platform/Functions.h"
#include "platform/KRSettings.h"
#include "support/FakeUploadConnection.h"
#include "support/FreshProcess.h"
#include "support/TempDir.h"
#include "support/TempLog.h"

namespace fs = boost::filesystem;
using media_test::FakeUploadConnection;
using media_test::ReadFile;
using media_test::TempDir;
using media_test::WriteFile;

namespace {

::testing::Environment* const g_log = ::testing::AddGlobalTestEnvironment(new media_test::TempLog);

const char* const kDate = "2024-03-01 10:20:30";
// A date that differs from kDate, used where the stored file and the incoming piece must carry
// different dates.
const char* const kOtherDate = "2023-01-02 03:04:05";

// One settings file, hash store and main folder for the whole program; every test pairs a
// device of its own.
class UploadStore : public ::testing::Environment {
public:
    // Runs once before any test; the directories are created before the two Initialize calls,
    // which are given files inside cfg.
    void SetUp() override
    {
        m_dir.reset(new TempDir);
        fs::create_directories(m_dir->File("cfg"));
        fs::create_directories(m_dir->File("M"));
        CKRSettings::Initialize(utf8_to_utf16(m_dir->File("cfg/config.cfg")));
        CFileHashes::Initialize(utf8_to_utf16(m_dir->File("cfg/hashes.cfg")));
        CFileSurveyor::Instance().SetMainFolder(m_dir->File("M"));
    }
    void TearDown() override { m_dir.reset(); }

    // Reads through s_pStore, which is set while the environment is registered; m_dir exists only
    // between SetUp and TearDown.
    static std::string Root() { return s_pStore->m_dir->Path(); }
    static UploadStore* s_pStore;

private:
    std::unique_ptr<TempDir> m_dir;
};

// The assignment inside the registration call keeps a pointer to the very object handed to gtest,
// so Root() can reach it from any test.
UploadStore* UploadStore::s_pStore = nullptr;
::testing::Environment* const g_store =
    ::testing::AddGlobalTestEnvironment(UploadStore::s_pStore = new UploadStore);

// Hash text for the given bytes, from the same CFileSurveyor routine whose results the tests
// compare with stored hashes.
std::string Sha(const std::string& bytes) { return CFileSurveyor::CalculateSHA256(std::vector<char>(bytes.begin(), bytes.end())); }

// Builds the transfer info for one piece; the tests pass "0" as the hash of every piece that is
// not meant to finish its file.
CTransferMediaFileInfo Piece(const std::wstring& path, int type, uint64_t offset, uint64_t size,
                             const std::string& hash, const std::string& date = kDate)
{
    CTransferMediaFileInfo info;
    info.m_File = CMediaFile(path, date, type, offset);
    info.m_Info = CTransferInfo(size, hash);
    return info;
}

// A connection that runs meet, once, on a thread of its own (as another connection's would) as
// soon as it has handed out meetAt bytes, and waits for it: the upload is then in the middle of
// its piece, its temporary file open.
class MeetingConnection : public FakeUploadConnection {
public:
    MeetingConnection(const CSyncDevice& device, const std::string& wire, size_t chunk, size_t meetAt,
                      std::function<void()> meet)
        : FakeUploadConnection(device, wire, chunk), m_nMeetAt(meetAt), m_Meet(std::move(meet))
    {
    }
    // Calls the meeting from inside the upload's own receive loop, so the upload sits between two
    // reads while meet runs.
    bool proceedHardRecv(int& error, int& count) override
    {
        const bool more = FakeUploadConnection::proceedHardRecv(error, count);
        if (m_Meet && Consumed() >= m_nMeetAt) {
            // The function is moved out and m_Meet cleared before it runs, so it runs at most once
            // even if the count stays past meetAt on later reads.
            const std::function<void()> meet = std::move(m_Meet);
            m_Meet = nullptr;
            // The join keeps the upload blocked until every check in meet is over.
            std::thread(meet).join();
        }
        return more;
    }

private:
    size_t m_nMeetAt;
    std::function<void()> m_Meet;
};

class Upload : public ::testing::Test {
protected:
    void SetUp() override { Pair(ePriorityComputer); }

    // Every call makes a device with a new name and MAC: on the first call counter is 1, giving
    // "Phone1" and "02:00:00:00:00:11".
    void Pair(SyncPriority priority)
    {
        static int counter = 0;
        ++counter;
        m_Device = CSyncDevice(L"Phone" + std::to_wstring(counter), "02:00:00:00:00:" + std::to_string(10 + counter));
        m_Device.m_SyncPriority = priority;
        ASSERT_EQ(CSettingsManager::AuthoriseDevice(m_Device, true), 0);
        // A known device's priority is stored at its next authorisation.
        m_Device.m_SyncPriority = priority;
        // The second authorisation is the one that stores m_SyncPriority, as the comment above
        // notes.
        ASSERT_EQ(CSettingsManager::AuthoriseDevice(m_Device, false), 0);
    }

    // The device's folder under the main folder, named by its name: Root/M/<name>.
    fs::path Folder() const { return fs::path(UploadStore::Root()) / "M" / utf16_to_utf8(m_Device.m_wstrName); }

    // Sends one piece whose raw bytes are wire; the connection keeps what was not consumed.
    int Send(const CTransferMediaFileInfo& info, const std::string& wire, size_t chunk = 4096)
    {
        // Each Send replaces the previous connection, so Consumed() and the other counters refer
        // to the latest piece only.
        m_pConnection.reset(new FakeUploadConnection(m_Device, wire, chunk));
        return CZadivUzedFacade::Instance().RecieveMediaFile(info, *m_pConnection);
    }

    CSyncDevice m_Device{L"", ""};
    std::unique_ptr<FakeUploadConnection> m_pConnection;
};

} // namespace

TEST_F(Upload, OnePieceIsVerifiedPlacedStampedAndRecorded)
{
    // Sizes 0, 1 and 70000 with 1000-byte reads: the empty file gets no read at all, and 70000
    // takes exactly 70.
    for (const size_t size : {size_t(0), size_t(1), size_t(70000)}) {
        SCOPED_TRACE(size);
        const std::string bytes = testing_support::PatternBytes(size, static_cast<unsigned>(size));
        const std::wstring name = L"DCIM/IMG_" + std::to_wstring(size) + L".jpg";
        ASSERT_EQ(Send(Piece(name, eFileTypePhoto, 0, size, Sha(bytes)), bytes, 1000), 0);
        EXPECT_EQ(m_pConnection->Consumed(), size);

        // The piece's "DCIM/" directory is not kept: the file lands under the type folder "Photo"
        // with only its file name.
        const fs::path stored = Folder() / "Photo" / ("IMG_" + std::to_string(size) + ".jpg");
        EXPECT_EQ(ReadFile(stored.string()), bytes);
        EXPECT_FALSE(fs::exists(stored.string() + "_tmp"));
        EXPECT_EQ(CFileSurveyor::GetLastModDate(stored), CSyncDate(std::string(kDate)));
        EXPECT_EQ(CFileHashes::GetHashForFile(m_Device.m_strMac, fs::path("Photo") / stored.filename(), stored),
                  Sha(bytes));
        CMediaFile again(name, kDate, eFileTypePhoto, 0);
        // After a complete upload the same name, date and type no longer need a backup.
        EXPECT_FALSE(CResumeDownload(Folder()).FileNeedsBackup(again));
    }
    // The device's last transfer date has moved off the epoch value.
    EXPECT_NE(CSettingsManager::GetDeviceByMAC(m_Device.m_strMac).m_LastTransferDate,
              CSyncDate(std::string("1970-01-01 00:00:00")));
}

TEST_F(Upload, PiecesAppendAndTheLastOneVerifiesTheWholeFile)
{
    const std::string bytes = testing_support::PatternBytes(10000, 7);
    const std::string hash = Sha(bytes);
    const fs::path tmp = Folder() / "Video" / "clip.mp4_tmp";
    // A non-final piece stays as "clip.mp4_tmp"; the final name does not exist yet.
    ASSERT_EQ(Send(Piece(L"clip.mp4", eFileTypeVideo, 0, 1000, "0"), bytes.substr(0, 1000), 300), 0);
    EXPECT_EQ(ReadFile(tmp.string()), bytes.substr(0, 1000));
    EXPECT_FALSE(fs::exists(Folder() / "Video" / "clip.mp4"));

    // A wrong offset leaves the partial file as it was and reads the piece's bytes away.
    EXPECT_EQ(Send(Piece(L"clip.mp4", eFileTypeVideo, 999, 500, "0"), bytes.substr(999, 500)), 1010);
    EXPECT_EQ(m_pConnection->Consumed(), 500u);
    EXPECT_EQ(ReadFile(tmp.string()), bytes.substr(0, 1000));

    // Chunk sizes 777 and 4096 do not divide the piece sizes 4000 and 5000, so each piece ends on
    // a short read.
    ASSERT_EQ(Send(Piece(L"clip.mp4", eFileTypeVideo, 1000, 4000, "0"), bytes.substr(1000, 4000), 777), 0);
    ASSERT_EQ(Send(Piece(L"clip.mp4", eFileTypeVideo, 5000, 5000, hash), bytes.substr(5000), 4096), 0);
    EXPECT_EQ(ReadFile((Folder() / "Video" / "clip.mp4").string()), bytes);
    EXPECT_FALSE(fs::exists(tmp));
}

// A file's first MiB is hashed as it is written and the rest behind the writes: sizes and
// chunks on either side of that bound, in one piece and in two, still verify the whole file.
TEST_F(Upload, HashCoversEveryByteAcrossTheInlineBound)
{
    const size_t mib = 1 << 20;
    struct Case {
        size_t size;
        size_t firstPiece;  // 0: one piece
        size_t chunk;
    };
    // For example {mib + 500, mib - 100, 4096} ends the first piece 100 bytes below the bound, so
    // the second piece crosses it, and {2 * mib, 100, mib + 7} delivers chunks larger than the
    // bound itself.
    const Case cases[] = {
        {mib - 1, 0, 65536}, {mib, 0, 65536},          {mib + 1, 0, 65536},   {mib + 1, 0, mib},
        {3 * mib + 17, 0, 333333}, {mib + 4096, 0, mib + 1}, {mib + 500, mib - 100, 4096}, {2 * mib, mib, 300000},
        {2 * mib, 100, mib + 7},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + " " + std::to_string(c.firstPiece) + " " + std::to_string(c.chunk));
        const std::string bytes = testing_support::PatternBytes(c.size, static_cast<unsigned>(++n));
        const std::wstring name = L"big" + std::to_wstring(n) + L".mp4";
        if (c.firstPiece != 0) {
            ASSERT_EQ(Send(Piece(name, eFileTypeVideo, 0, c.firstPiece, "0"), bytes.substr(0, c.firstPiece), c.chunk),
                      0);
        }
        const std::string rest = bytes.substr(c.firstPiece);
        std::string wrong = Sha(bytes);
        // Flipping the first character to '1' if it is '0', and to '0' otherwise, makes the text
        // differ from the real hash in every case.
        wrong[0] = wrong[0] == '0' ? '1' : '0';
        if (c.firstPiece == 0) {
            // A wrong hash is refused: the bytes hashed are the bytes written.
            EXPECT_EQ(Send(Piece(name, eFileTypeVideo, 0, c.size, wrong), rest, c.chunk), 1004);
            EXPECT_FALSE(fs::exists(Folder() / "Video" / utf16_to_utf8(name)));
        }
        // In one-piece cases this is a fresh start at offset 0 after the refusal.
        ASSERT_EQ(Send(Piece(name, eFileTypeVideo, c.firstPiece, rest.size(), Sha(bytes)), rest, c.chunk), 0);
        EXPECT_EQ(ReadFile((Folder() / "Video" / utf16_to_utf8(name)).string()), bytes);
    }
}

// While more uploads write at once than half the CPUs, the writing thread hashes what it writes:
// a file written then, and a file whose two pieces come on either side of that moment, still
// verify, and a wrong hash is still refused.
TEST_F(Upload, HashCoversEveryByteWhileManyUploadsWriteAtOnce)
{
    // Half the CPUs plus one, with at least one CPU assumed: 8 CPUs give 5 objects, and a
    // hardware_concurrency of 0 gives 1.
    const unsigned others = std::max(1u, std::thread::hardware_concurrency()) / 2 + 1;
    // Keeps the given number of CUploadsAtOnce objects alive for as long as the returned vector
    // lives; the check confirms that Many() follows whether any were made.
    const auto many = [&](bool on) {
        std::vector<std::unique_ptr<CUploadsAtOnce>> writing;
        for (unsigned i = 0; on && i < others; ++i)
            writing.emplace_back(new CUploadsAtOnce);
        EXPECT_EQ(CUploadsAtOnce::Many(), on);
        return writing;
    };
    const std::string bytes = testing_support::PatternBytes(3 * (1 << 20) + 5, 41);
    const size_t half = bytes.size() / 2;
    std::string wrong = Sha(bytes);
    wrong[0] = wrong[0] == '0' ? '1' : '0';
    {
        const auto writing = many(true);
        EXPECT_EQ(Send(Piece(L"one.mp4", eFileTypeVideo, 0, bytes.size(), wrong), bytes, 65536), 1004);
        EXPECT_FALSE(fs::exists(Folder() / "Video" / "one.mp4"));
        ASSERT_EQ(Send(Piece(L"one.mp4", eFileTypeVideo, 0, bytes.size(), Sha(bytes)), bytes, 65536), 0);
        EXPECT_EQ(ReadFile((Folder() / "Video" / "one.mp4").string()), bytes);
    }
    // manyFirst true sends the first half while many uploads are counted and the second half while
    // few are; false reverses the order.
    for (const bool manyFirst : {true, false}) {
        SCOPED_TRACE(manyFirst);
        const std::wstring name = manyFirst ? L"many-first.mp4" : L"few-first.mp4";
        {
            const auto writing = many(manyFirst);
            ASSERT_EQ(Send(Piece(name, eFileTypeVideo, 0, half, "0"), bytes.substr(0, half), 300000), 0);
        }
        const auto writing = many(!manyFirst);
        ASSERT_EQ(Send(Piece(name, eFileTypeVideo, half, bytes.size() - half, Sha(bytes)), bytes.substr(half), 300000),
                  0);
        EXPECT_EQ(ReadFile((Folder() / "Video" / utf16_to_utf8(name)).string()), bytes);
    }
}

TEST_F(Upload, ResumedFileIsHashedFromDiskWhenTheCarriedStateDoesNotFit)
{
    const std::string bytes = testing_support::PatternBytes(9000, 3);
    const fs::path tmp = Folder() / "Photo" / "a.jpg_tmp";

    // The service restarted between the pieces: nothing is carried.
    ASSERT_EQ(Send(Piece(L"a.jpg", eFileTypePhoto, 0, 4000, "0"), bytes.substr(0, 4000)), 0);
    // Drops whatever state is carried for the partial file, so the last piece must hash the first
    // 4000 bytes from disk.
    CUploadHash::Forget(tmp.string());
    ASSERT_EQ(Send(Piece(L"a.jpg", eFileTypePhoto, 4000, 5000, Sha(bytes)), bytes.substr(4000)), 0);
    EXPECT_EQ(ReadFile((Folder() / "Photo" / "a.jpg").string()), bytes);

    // The partial file was changed behind the service's back (same size): the carried state
    // no longer belongs to it, so the content on disk decides.
    ASSERT_EQ(Send(Piece(L"b.jpg", eFileTypePhoto, 0, 4000, "0"), bytes.substr(0, 4000)), 0);
    std::string changed = bytes;
    // Changes byte 10 but keeps the partial file at 4000 bytes, so only its content and time stamp
    // differ.
    changed[10] ^= 0x55;
    usleep(50000); // past the file system's time-stamp granularity
    WriteFile((Folder() / "Photo" / "b.jpg_tmp").string(), changed.substr(0, 4000));
    // The mismatch also removes the partial file.
    EXPECT_EQ(Send(Piece(L"b.jpg", eFileTypePhoto, 4000, 5000, Sha(bytes)), bytes.substr(4000)), 1004);
    EXPECT_FALSE(fs::exists(Folder() / "Photo" / "b.jpg_tmp"));
}

TEST_F(Upload, OffsetZeroStartsAfreshAndAMismatchDeletesTheTemporaryFile)
{
    const std::string bytes = testing_support::PatternBytes(3000, 11);
    // A different 2000-byte file at offset 0; the second piece, also at offset 0, replaces it
    // instead of appending to it.
    ASSERT_EQ(Send(Piece(L"s.png", eFileTypeScreenshot, 0, 2000, "0"), testing_support::PatternBytes(2000, 99)), 0);
    ASSERT_EQ(Send(Piece(L"s.png", eFileTypeScreenshot, 0, 3000, Sha(bytes)), bytes), 0);
    EXPECT_EQ(ReadFile((Folder() / "Screenshot" / "s.png").string()), bytes);

    // The same hash in upper case is refused, so the hash text must match exactly.
    std::string upper = Sha(bytes);
    for (char& c : upper)
        c = static_cast<char>(toupper(c));
    EXPECT_EQ(Send(Piece(L"u.png", eFileTypeScreenshot, 0, 3000, upper), bytes), 1004);
    EXPECT_FALSE(fs::exists(Folder() / "Screenshot" / "u.png_tmp"));
    EXPECT_FALSE(fs::exists(Folder() / "Screenshot" / "u.png"));
}

TEST_F(Upload, RefusedPiecesAreReadToTheirEnd)
{
    const std::string bytes = testing_support::PatternBytes(5000, 5);
    struct Case {
        const wchar_t* path;
        int type;
        uint64_t offset;
        // The code RecieveMediaFile is expected to return for this piece.
        int expected;
    } cases[] = {
        {L"", eFileTypePhoto, 0, 1003},
        {L"../../escape.txt", eFileTypeCustom, 0, 1003},
        {L"never.jpg", eFileTypePhoto, 100, 1010},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(utf16_to_utf8(c.path));
        // Each refused piece is still read to its end: Consumed() equals the full 5000 bytes.
        EXPECT_EQ(Send(Piece(c.path, c.type, c.offset, bytes.size(), Sha(bytes)), bytes, 1024), c.expected);
        EXPECT_EQ(m_pConnection->Consumed(), bytes.size());
    }
    // The "../../" path did not create a file above the main folder.
    EXPECT_FALSE(fs::exists(fs::path(UploadStore::Root()) / "escape.txt"));

    // Too large for the disk: answered without reading the bytes.
    EXPECT_EQ(Send(Piece(L"huge.mp4", eFileTypeVideo, 0, uint64_t(1) << 62, "0"), bytes), 1006);
    EXPECT_EQ(m_pConnection->Consumed(), 0u);
    // No usable size at all (the message lacked it): nothing can be read.
    EXPECT_EQ(Send(Piece(L"huge.mp4", eFileTypeVideo, 0, UINT64_MAX, "0"), bytes), 1003);
    EXPECT_EQ(m_pConnection->m_nPrepared, 0);
}

TEST_F(Upload, BrokenTransferKeepsWhatArrivedAndPlacesNothing)
{
    const std::string bytes = testing_support::PatternBytes(8000, 17);
    m_pConnection.reset(new FakeUploadConnection(m_Device, bytes, 1000));
    // With 1000-byte reads, three reads succeed before the connection fails at 3000 bytes.
    m_pConnection->m_nFailAfter = 3000;
    EXPECT_EQ(CZadivUzedFacade::Instance().RecieveMediaFile(Piece(L"v.mp4", eFileTypeVideo, 0, 8000, Sha(bytes)),
                                                            *m_pConnection),
              1005);
    // Nothing is read from the connection once it has failed.
    EXPECT_EQ(m_pConnection->m_nPullsAfterFailure, 0);
    EXPECT_FALSE(fs::exists(Folder() / "Video" / "v.mp4"));
    EXPECT_EQ(ReadFile((Folder() / "Video" / "v.mp4_tmp").string()), bytes.substr(0, 3000));

    CMediaFileList list, needed;
    list.AddFileToList(L"/sdcard/v.mp4", CMediaFile(std::wstring(L"v.mp4"), kDate, eFileTypeVideo, 0));
    ASSERT_EQ(CZadivUzedFacade::Instance().CheckFileListForDevice(m_Device, list, needed), 0);
    ASSERT_EQ(needed.m_mapFiles.size(), 1u);
    // The presence check reports the 3000 bytes that arrived, and the resumed piece at 3000 then
    // completes the file.
    EXPECT_EQ(needed.m_mapFiles.begin()->second.m_llLastReceivedByte, 3000u);

    ASSERT_EQ(Send(Piece(L"v.mp4", eFileTypeVideo, 3000, 5000, Sha(bytes)), bytes.substr(3000)), 0);
    EXPECT_EQ(ReadFile((Folder() / "Video" / "v.mp4").string()), bytes);
}

TEST_F(Upload, FailedWriteIsAnErrorAndTheBytesAreStillRead)
{
    // The upload runs on a thread of the child's own: the hashing thread of a thread that
    // uploaded before the fork is not there in the child.
    media_test::InFreshProcess([this] {
        std::thread([this] {
            const std::string bytes = testing_support::PatternBytes(20000, 23);
            // With SIGXFSZ ignored, a write past the size limit fails with an error instead of
            // ending the child process.
            signal(SIGXFSZ, SIG_IGN);
            // A soft limit of 8192 bytes on a 20000-byte file makes a write fail partway, yet all
            // 20000 bytes are still expected to be consumed.
            const struct rlimit limit = {8192, RLIM_INFINITY};
            setrlimit(RLIMIT_FSIZE, &limit);
            EXPECT_EQ(Send(Piece(L"big.jpg", eFileTypePhoto, 0, bytes.size(), Sha(bytes)), bytes, 4096), 1003);
            EXPECT_EQ(m_pConnection->Consumed(), bytes.size());
            EXPECT_FALSE(fs::exists(Folder() / "Photo" / "big.jpg"));
        }).join();
    });
}

TEST_F(Upload, StoredVersionsAreKeptAside)
{
    const std::string first = testing_support::PatternBytes(100, 1), second = testing_support::PatternBytes(200, 2), third = testing_support::PatternBytes(300, 3);
    const fs::path photo = Folder() / "Photo";
    ASSERT_EQ(Send(Piece(L"IMG_1.jpg", eFileTypePhoto, 0, 100, Sha(first)), first), 0);
    // The same date: the new file takes the name, the stored one becomes a copy.
    ASSERT_EQ(Send(Piece(L"IMG_1.jpg", eFileTypePhoto, 0, 200, Sha(second)), second), 0);
    EXPECT_EQ(ReadFile((photo / "IMG_1.jpg").string()), second);
    EXPECT_EQ(ReadFile((photo / "IMG_1 - Copy.jpg").string()), first);
    EXPECT_EQ(CFileHashes::GetHashForFile(m_Device.m_strMac, "Photo/IMG_1.jpg", photo / "IMG_1.jpg"), Sha(second));

    // Another date: the stored one is moved aside with its own date when the first piece comes.
    ASSERT_EQ(Send(Piece(L"IMG_1.jpg", eFileTypePhoto, 0, 150, "0", kOtherDate), third.substr(0, 150)), 0);
    // The aside name carries the stored file's date: kDate "2024-03-01 10:20:30" becomes
    // "20240301_102030".
    EXPECT_EQ(ReadFile((photo / "IMG_1 - 20240301_102030.jpg").string()), second);
    // Between the first piece and the last one the final name stays empty.
    EXPECT_FALSE(fs::exists(photo / "IMG_1.jpg"));
    ASSERT_EQ(Send(Piece(L"IMG_1.jpg", eFileTypePhoto, 150, 150, Sha(third), kOtherDate), third.substr(150)), 0);
    EXPECT_EQ(ReadFile((photo / "IMG_1.jpg").string()), third);
    EXPECT_EQ(CFileHashes::GetHashForFile(m_Device.m_strMac, "Photo/IMG_1.jpg", photo / "IMG_1.jpg"), Sha(third));
}

TEST_F(Upload, SyncFolderFiles)
{
    const std::string stored = testing_support::PatternBytes(100, 4), received = testing_support::PatternBytes(120, 5);
    const std::wstring path = L"docs/a.txt";
    for (const SyncPriority priority : {ePriorityDevice, ePriorityComputer}) {
        for (const char* date : {kDate, kOtherDate}) {
            SCOPED_TRACE(std::to_string(priority) + " " + date);
            // Each round pairs a new device, so every round starts with an empty folder and its
            // own stored file.
            Pair(priority);
            const fs::path target = Folder() / "Sync Folder" / "docs" / "a.txt";
            ASSERT_EQ(Send(Piece(path, eFileTypeSyncFolder, 0, 100, Sha(stored)), stored), 0);
            ASSERT_EQ(Send(Piece(path, eFileTypeSyncFolder, 0, 120, Sha(received), date), received), 0);
            EXPECT_EQ(ReadFile(target.string()), received);
            const size_t files = std::distance(fs::directory_iterator(target.parent_path()), fs::directory_iterator());
            // With device priority the received file replaces the stored one; with computer
            // priority the stored one is kept aside, named as in the previous test.
            if (priority == ePriorityDevice) {
                EXPECT_EQ(files, 1u);
            } else {
                EXPECT_EQ(files, 2u);
                const fs::path aside = target.parent_path() /
                                       (date == std::string(kDate) ? "a - Copy.txt" : "a - 20240301_102030.txt");
                EXPECT_EQ(ReadFile(aside.string()), stored);
            }
        }
    }
}

TEST_F(Upload, EndOfFileRequestFinishesAFileWhosePiecesHaveArrived)
{
    const std::string bytes = testing_support::PatternBytes(6000, 29);
    ASSERT_EQ(Send(Piece(L"doc.pdf", eFileTypeCustom, 0, 6000, "0"), bytes), 0);
    // A size of 0 and the full hash finish doc.pdf, whose bytes all arrived with the hash "0";
    // none.pdf has no partial file and gets 1003.
    EXPECT_EQ(CZadivUzedFacade::Instance().EndFileReceive(Piece(L"doc.pdf", eFileTypeCustom, 0, 0, Sha(bytes)), m_Device),
              0);
    EXPECT_EQ(ReadFile((Folder() / "Custom" / "doc.pdf").string()), bytes);
    EXPECT_EQ(CZadivUzedFacade::Instance().EndFileReceive(Piece(L"none.pdf", eFileTypeCustom, 0, 0, Sha(bytes)), m_Device),
              1003);
}

TEST_F(Upload, PresenceCheck)
{
    const std::string bytes = testing_support::PatternBytes(50, 31);
    ASSERT_EQ(Send(Piece(L"kept.jpg", eFileTypePhoto, 0, 50, Sha(bytes)), bytes), 0);
    ASSERT_EQ(Send(Piece(L"partial.jpg", eFileTypePhoto, 0, 40, "0"), bytes.substr(0, 40)), 0);

    CMediaFileList list, needed;
    list.AddFileToList(L"/a/kept.jpg", CMediaFile(std::wstring(L"kept.jpg"), kDate, eFileTypePhoto, 0));
    // One second of difference in the date is enough to make the stored file count as needed from
    // byte 0.
    list.AddFileToList(L"/a/kept-other-date.jpg", CMediaFile(std::wstring(L"kept.jpg"), "2024-03-01 10:20:31", eFileTypePhoto, 0));
    // The offset of 7 sent for the partial file is replaced by the 40 bytes found on disk.
    list.AddFileToList(L"/a/partial.jpg", CMediaFile(std::wstring(L"partial.jpg"), kDate, eFileTypePhoto, 7));
    list.AddFileToList(L"/a/new.jpg", CMediaFile(std::wstring(L"new.jpg"), kDate, eFileTypePhoto, 0));
    ASSERT_EQ(CZadivUzedFacade::Instance().CheckFileListForDevice(m_Device, list, needed), 0);
    // Three entries: the one with the other date, the partial file and the new file; kept.jpg is
    // left out.
    ASSERT_EQ(needed.m_mapFiles.size(), 3u);
    EXPECT_EQ(needed.m_mapFiles.count(L"/a/kept.jpg"), 0u);
    EXPECT_EQ(needed.m_mapFiles.at(L"/a/kept-other-date.jpg").m_llLastReceivedByte, 0u);
    EXPECT_EQ(needed.m_mapFiles.at(L"/a/partial.jpg").m_llLastReceivedByte, 40u);

    // A device whose folder does not exist needs everything, offsets as sent.
    CSyncDevice stranger(L"Stranger", "02:ff:00:00:00:01");
    CMediaFileList all;
    ASSERT_EQ(CZadivUzedFacade::Instance().CheckFileListForDevice(stranger, list, all), 0);
    EXPECT_EQ(all.m_mapFiles.size(), 4u);
    EXPECT_EQ(all.m_mapFiles.at(L"/a/partial.jpg").m_llLastReceivedByte, 7u);
}

// Whatever names the same stored file, from another connection or in another piece, is refused
// with 101 while one upload writes it, its bytes read away and the partial file left alone; the
// device's other files are received meanwhile, and the refused one gets through afterwards.
TEST_F(Upload, AnotherUploadOfTheTargetBeingWrittenIsRefusedAndTouchesNothing)
{
    const std::string first = testing_support::PatternBytes(12000, 51);
    const std::string second = testing_support::PatternBytes(9000, 52);
    const fs::path photo = Folder() / "Photo";
    const std::string tmp = (photo / "x.jpg_tmp").string();
    struct Meeting {
        const wchar_t* path;
        uint64_t offset;
        std::string hash;
    };
    // Five ways of naming the file being written: another directory, the same path, upper case,
    // its "_tmp" name, and a later offset of the same path.
    const Meeting meetings[] = {
        {L"Camera/x.jpg", 0, Sha(second)},
        {L"DCIM/x.jpg", 0, "0"},
        {L"X.JPG", 0, Sha(second)},
        {L"x.jpg_tmp", 0, Sha(second)},
        {L"DCIM/x.jpg", 4000, Sha(first)},
    };
    bool met = false;
    const auto meet = [&] {
        met = true;
        for (const Meeting& m : meetings) {
            SCOPED_TRACE(utf16_to_utf8(m.path) + " " + std::to_string(m.offset));
            FakeUploadConnection other(m_Device, second, 1000);
            EXPECT_EQ(CZadivUzedFacade::Instance().RecieveMediaFile(
                          Piece(m.path, eFileTypePhoto, m.offset, second.size(), m.hash), other),
                      101);
            EXPECT_EQ(other.Consumed(), second.size());
            // Every refused attempt leaves the partial file with the 4000 bytes it held when the
            // meeting began.
            EXPECT_EQ(ReadFile(tmp), first.substr(0, 4000));
        }
        EXPECT_EQ(CZadivUzedFacade::Instance().EndFileReceive(Piece(L"x.jpg", eFileTypePhoto, 0, 0, Sha(first)),
                                                              m_Device),
                  101);
        // A different target of the same device is received while x.jpg is still being written.
        EXPECT_EQ(Send(Piece(L"DCIM/y.jpg", eFileTypePhoto, 0, second.size(), Sha(second)), second), 0);
        EXPECT_EQ(ReadFile(tmp), first.substr(0, 4000));
        EXPECT_FALSE(fs::exists(photo / "x.jpg"));
        // Uploading the "_tmp" name did not create a partial file of its own.
        EXPECT_FALSE(fs::exists(photo / "x.jpg_tmp_tmp"));
    };
    // Reads of 4000 bytes with the meeting at 8000: meet runs after the second read of x.jpg.
    MeetingConnection connection(m_Device, first, 4000, 8000, meet);
    ASSERT_EQ(CZadivUzedFacade::Instance().RecieveMediaFile(
                  Piece(L"DCIM/x.jpg", eFileTypePhoto, 0, first.size(), Sha(first)), connection),
              0);
    ASSERT_TRUE(met);
    EXPECT_EQ(ReadFile((photo / "x.jpg").string()), first);
    EXPECT_EQ(ReadFile((photo / "y.jpg").string()), second);
    EXPECT_EQ(CFileHashes::GetHashForFile(m_Device.m_strMac, "Photo/x.jpg", photo / "x.jpg"), Sha(first));

    // Once the first upload has finished, the same name from Camera/ gets through, and with the
    // same date the earlier file becomes "x - Copy.jpg".
    ASSERT_EQ(Send(Piece(L"Camera/x.jpg", eFileTypePhoto, 0, second.size(), Sha(second)), second), 0);
    EXPECT_EQ(ReadFile((photo / "x.jpg").string()), second);
    EXPECT_EQ(ReadFile((photo / "x - Copy.jpg").string()), first);
    EXPECT_EQ(CFileHashes::GetHashForFile(m_Device.m_strMac, "Photo/x.jpg", photo / "x.jpg"), Sha(second));
    EXPECT_FALSE(fs::exists(tmp));
}

TEST(UploadTarget, TextsOfOneFileClaimOneTarget)
{
    const fs::path target = "/M/Phone/Custom/docs/a.txt";
    // A doubled slash, a "." segment, other letter case and the "_tmp" suffix all name the target
    // being held.
    const char* const same[] = {"/M/Phone/Custom//docs/a.txt", "/M/Phone/Custom/./docs/a.txt",
                                "/M/Phone/custom/DOCS/A.TXT", "/M/Phone/Custom/docs/a.txt_tmp"};
    // A different file, another device folder, a different depth and a suffix other than "_tmp"
    // are all different targets.
    const char* const other[] = {"/M/Phone/Custom/docs/b.txt", "/M/Tablet/Custom/docs/a.txt",
                                 "/M/Phone/Custom/a.txt", "/M/Phone/Custom/docs/a.txt.bak"};
    {
        CUploadTarget held;
        ASSERT_TRUE(held.Claim(target));
        // An object that already holds a claim refuses a second one, even though other[0] is
        // claimed successfully below, which also shows the refused call took nothing.
        EXPECT_FALSE(held.Claim(other[0]));
        for (const char* text : same) {
            CUploadTarget claim;
            EXPECT_FALSE(claim.Claim(text)) << text;
        }
        for (const char* text : other) {
            CUploadTarget claim;
            EXPECT_TRUE(claim.Claim(text)) << text;
        }
        // The refused claims, gone, gave back nothing.
        EXPECT_FALSE(CUploadTarget().Claim(target));
    }
    // Once held is destroyed, the target can be claimed again.
    EXPECT_TRUE(CUploadTarget().Claim(target));
}
