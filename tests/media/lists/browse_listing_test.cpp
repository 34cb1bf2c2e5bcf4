/*
 * Tests the browse listing that the facade builds for one device, or for all devices, from the
 * browse store. List sends a request with a MAC and a file-type mask and flattens
 * m_mapFilesByTime, in the map's order, into Listed records. Each entry's key is its modification
 * time, and it carries the size and a hash, reused when recorded earlier. Each listing saves the
 * shown files in a per-MAC list file, and the new marks and the count of new files are both judged
 * against that file. Other tests cover links, FIFOs, sockets, names that are not UTF-8, and a
 * folder large enough for its statuses to be read on several threads.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <future>
#include <map>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

#include <boost/filesystem/operations.hpp>

#include "media/lists/FileHashes.h"
#include "media/lists/FileListBrowsed.h"
#include "media/store/FileSurveyor.h"
#include "media/lists/MediaFileList.h"
#include "media/ZadivUzedFacade.h"
#include "platform/Functions.h"
#include "support/BrowseStore.h"
#include "support/TempLog.h"

namespace fs = boost::filesystem;
using media_test::BrowseStore;
using media_test::ReadFile;
using media_test::TempDir;
using media_test::WriteFile;

namespace {

::testing::Environment* const g_log = ::testing::AddGlobalTestEnvironment(new media_test::TempLog);
::testing::Environment* const g_store =
    ::testing::AddGlobalTestEnvironment(BrowseStore::s_pStore = new BrowseStore);

// Tests add small offsets to this time, so keys are predictable. For example, kBase + 30 must come
// back as key 1700000030.
const std::time_t kBase = 1700000000;

// One flattened entry; the tests expect key to equal the file's modification time.
struct Listed {
    std::uint64_t key;
    std::string path;
    int type;
    std::uint64_t size;
    std::string hash;
    bool isNew;
};

class BrowseListing : public ::testing::Test {
protected:
    void SetUp() override { m_Device = Pair(); }

    CSyncDevice Pair()
    {
        static int counter = 0;
        ++counter;
        // The static counter gives each call a new device folder and MAC, for example
        // "02:61:00:00:00:11" on the first call.
        return media_test::PairDevice(L"Lister" + std::to_wstring(counter), "02:61:00:00:00:" + std::to_string(10 + counter));
    }

    static fs::path Folder(const CSyncDevice& device)
    {
        return fs::path(BrowseStore::Main()) / utf16_to_utf8(device.m_wstrName);
    }

    static fs::path Put(const CSyncDevice& device, const std::string& relative, std::time_t time,
                        const std::string& bytes = "data")
    {
        const fs::path p = Folder(device) / relative;
        fs::create_directories(p.parent_path());
        WriteFile(p.string(), bytes);
        fs::last_write_time(p, time);
        return p;
    }

    // The listing of one device (or all when mac is empty), as ordered by the list.
    static std::vector<Listed> List(const std::string& mac, int mask, int* status = nullptr)
    {
        CRequestMediaFileList request;
        request.m_strMac = mac;
        request.m_nFileTypes = mask;
        CMediaFileListExt list;
        const int result = CZadivUzedFacade::Instance().GetMediaFileListExt(list, request);
        // When the caller passes a status pointer, the caller checks the result itself; otherwise
        // any nonzero result fails the test.
        if (status)
            *status = result;
        else
            EXPECT_EQ(result, 0);
        std::vector<Listed> out;
        for (const auto& entry : list.m_mapFilesByTime)
            out.push_back({entry.first, entry.second.m_File.m_Path, entry.second.m_File.m_FileType,
                           entry.second.m_llFileSize, entry.second.m_strHash, entry.second.m_bNew});
        return out;
    }

    static std::map<std::string, Listed> ByPath(const std::vector<Listed>& listed)
    {
        std::map<std::string, Listed> out;
        for (const Listed& entry : listed)
            out.emplace(std::to_string(entry.type) + ":" + entry.path, entry);
        return out;
    }

    static std::string ListFile(const std::string& mac)
    {
        return utf16_to_utf8(CFileListBrowsed::GetListFilePathByMAC(mac));
    }

    static std::uint64_t Count(const CSyncDevice& device)
    {
        CNewFilesInfo info;
        // The count is preset to a nonzero value, so a call that never writes it shows up as a
        // failure.
        info.m_llCount = 12345;
        EXPECT_EQ(CZadivUzedFacade::Instance().CountNewFiles(device, info), 0);
        return info.m_llCount;
    }

    CSyncDevice m_Device{L"", ""};
};

} // namespace

// Masks 255 and -1 both give Photo, Screenshot and Video. Custom and Sync Folder files never
// appear, and 256 lists the photo under type 256 instead of 1.
TEST_F(BrowseListing, MaskSelectsTheTypeFolders)
{
    Put(m_Device, "Photo/p.jpg", kBase + 1);
    Put(m_Device, "Screenshot/s.png", kBase + 2);
    Put(m_Device, "Video/v.mp4", kBase + 3);
    Put(m_Device, "Custom/c.txt", kBase + 4);
    Put(m_Device, "Sync Folder/f.txt", kBase + 5);
    struct Case {
        int mask;
        std::vector<std::string> expected; // type:path, in list order
    };
    const std::vector<Case> cases = {
        {255, {"1:p.jpg", "2:s.png", "4:v.mp4"}}, {-1, {"1:p.jpg", "2:s.png", "4:v.mp4"}},
        {6, {"2:s.png", "4:v.mp4"}},              {64, {}},
        {128, {}},                                {0, {}},
        {256, {"256:p.jpg"}},                     {257, {"1:p.jpg"}},
        {256 + 8192 + 4, {"4:v.mp4", "256:p.jpg"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mask);
        std::vector<std::string> got;
        for (const Listed& entry : List(m_Device.m_strMac, c.mask))
            got.push_back(std::to_string(entry.type) + ":" + entry.path);
        // Both sides are sorted because this test checks which entries appear, not their order.
        std::sort(got.begin(), got.end());
        std::vector<std::string> expected = c.expected;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(got, expected);
    }
    // -1 parses to nine types.
    EXPECT_EQ(CFileSurveyor::ParseFileTypes(-1).size(), 3u + 6u);
}

// The expected order runs from the earliest time to the latest. The twins share a time, so only
// their place after the first four is checked. _tmp files and hidden files are skipped, but a file
// inside a hidden folder is listed.
TEST_F(BrowseListing, EntriesCarryTheirPathDateSizeHashAndOrder)
{
    const std::string big(1500000, 'b');
    Put(m_Device, "Photo/old.jpg", kBase + 10);
    Put(m_Device, "Photo/2024/trip/new.jpg", kBase + 30, big);
    Put(m_Device, "Photo/mid.jpg", kBase + 20);
    Put(m_Device, "Photo/twin1.jpg", kBase + 40);
    Put(m_Device, "Photo/twin2.jpg", kBase + 40);
    Put(m_Device, "Photo/IMG_1.jpg_tmp", kBase);
    Put(m_Device, "Photo/.thumbs", kBase);
    Put(m_Device, "Photo/.cache/x.jpg", kBase + 5);
    CFileHashes::AddFile(m_Device.m_strMac, "Photo/mid.jpg", std::string(64, 'e'));

    const std::vector<Listed> listed = List(m_Device.m_strMac, eFileTypePhoto);
    std::vector<std::string> order;
    for (const Listed& entry : listed)
        order.push_back(entry.path);
    ASSERT_EQ(order.size(), 6u);
    EXPECT_EQ(std::vector<std::string>(order.begin(), order.begin() + 4),
              (std::vector<std::string>{".cache/x.jpg", "old.jpg", "mid.jpg", "2024/trip/new.jpg"}));
    std::sort(order.begin() + 4, order.end());
    EXPECT_EQ(order[4], "twin1.jpg");
    EXPECT_EQ(order[5], "twin2.jpg");

    const std::map<std::string, Listed> byPath = ByPath(listed);
    const Listed& newest = byPath.at("1:2024/trip/new.jpg");
    // The key is the file's modification time, here kBase + 30.
    EXPECT_EQ(newest.key, static_cast<std::uint64_t>(kBase + 30));
    EXPECT_EQ(newest.size, big.size());
    // The hash of the first 983,040 bytes, recorded under the path inside the device folder.
    const std::string prefix = big.substr(0, 983040);
    EXPECT_EQ(newest.hash, CFileSurveyor::CalculateSHA256(std::vector<char>(prefix.begin(), prefix.end())));
    // The hash comes back for the path inside the device folder even with a nonexistent absolute
    // path, so the listing must have recorded it.
    EXPECT_EQ(CFileHashes::GetHashForFile(m_Device.m_strMac, "Photo/2024/trip/new.jpg", "/nonexistent"), newest.hash);
    // A hash recorded earlier with AddFile is returned instead of one computed from the file.
    EXPECT_EQ(byPath.at("1:mid.jpg").hash, std::string(64, 'e'));
    EXPECT_EQ(byPath.at("1:old.jpg").size, 4u);
}

// The first listing marks every file new and the second marks none. Changing b's time, or adding
// c, makes that file new again, while a stays shown.
TEST_F(BrowseListing, NewMarksFollowTheListOfShownFiles)
{
    Put(m_Device, "Photo/a.jpg", kBase + 1);
    const fs::path b = Put(m_Device, "Screenshot/b.png", kBase + 2);
    for (const Listed& entry : List(m_Device.m_strMac, 255))
        EXPECT_TRUE(entry.isNew) << entry.path;
    for (const Listed& entry : List(m_Device.m_strMac, 255))
        EXPECT_FALSE(entry.isNew) << entry.path;

    fs::last_write_time(b, kBase + 100);
    Put(m_Device, "Video/c.mp4", kBase + 3);
    std::map<std::string, Listed> byPath = ByPath(List(m_Device.m_strMac, 255));
    EXPECT_FALSE(byPath.at("1:a.jpg").isNew);
    EXPECT_TRUE(byPath.at("2:b.png").isNew);
    EXPECT_TRUE(byPath.at("4:c.mp4").isNew);

    const std::string saved = ReadFile(ListFile(m_Device.m_strMac));
    EXPECT_NE(saved.find("<Device mac=\"" + m_Device.m_strMac + "\">"), std::string::npos);
    // The saved list names the device MAC and records each path with its modification date.
    EXPECT_NE(saved.find("path=\"Screenshot/b.png\" lmd=\"2023-11-14 22:15:00\""), std::string::npos);

    // A Photo-only listing drops the other types from the list, so they are new again.
    List(m_Device.m_strMac, eFileTypePhoto);
    EXPECT_EQ(ReadFile(ListFile(m_Device.m_strMac)).find("Screenshot/b.png"), std::string::npos);
    byPath = ByPath(List(m_Device.m_strMac, 255));
    EXPECT_FALSE(byPath.at("1:a.jpg").isNew);
    EXPECT_TRUE(byPath.at("2:b.png").isNew);
}

// An empty MAC lists every device, and each entry's owner MAC is its own device's. A list file is
// written for each device.
TEST_F(BrowseListing, AllDevicesAreListedUnderTheirOwnMacs)
{
    const CSyncDevice other = Pair();
    Put(m_Device, "Photo/mine.jpg", kBase + 1);
    Put(other, "Video/theirs.mp4", kBase + 2);
    CRequestMediaFileList request;
    request.m_nFileTypes = 255;
    CMediaFileListExt list;
    ASSERT_EQ(CZadivUzedFacade::Instance().GetMediaFileListExt(list, request), 0);
    std::map<std::string, std::string> owners;
    for (const auto& entry : list.m_mapFilesByTime)
        owners[entry.second.m_File.m_Path] = entry.second.m_strOwnerMac;
    EXPECT_EQ(owners.at("mine.jpg"), m_Device.m_strMac);
    EXPECT_EQ(owners.at("theirs.mp4"), other.m_strMac);
    EXPECT_TRUE(fs::exists(ListFile(m_Device.m_strMac)));
    EXPECT_TRUE(fs::exists(ListFile(other.m_strMac)));
}

// An unknown MAC returns status 0 with nothing listed and writes no list file. A MAC made of path
// segments writes nothing outside the store root either.
TEST_F(BrowseListing, AnUnknownMacListsNothingAndWritesNoList)
{
    int status = -1;
    EXPECT_TRUE(List("02:61:ff:ff:ff:01", 255, &status).empty());
    EXPECT_EQ(status, 0);
    EXPECT_FALSE(fs::exists(ListFile("02:61:ff:ff:ff:01")));
    EXPECT_TRUE(List("../../escape", 255, &status).empty());
    EXPECT_EQ(status, 0);
    EXPECT_FALSE(fs::exists(BrowseStore::Root() + "/escape.dat"));
}

// Listing all devices marks every file as shown. The other device then adds b.jpg and c.txt, but
// only b.jpg counts, since Custom files are not listed under mask 255. Counting does not update
// the list, and a changed date on a shown file is not counted; only a new full listing brings the
// count back to 0.
TEST_F(BrowseListing, CountsFilesNoListingHasShown)
{
    Put(m_Device, "Photo/a.jpg", kBase + 1);
    List(std::string(), 255);
    EXPECT_EQ(Count(m_Device), 0u);
    const CSyncDevice other = Pair();
    Put(other, "Photo/b.jpg", kBase + 2);
    Put(other, "Custom/c.txt", kBase + 2);
    EXPECT_EQ(Count(m_Device), 1u);
    // Counting leaves the lists alone; a changed date does not count.
    EXPECT_EQ(Count(m_Device), 1u);
    fs::last_write_time(Folder(m_Device) / "Photo" / "a.jpg", kBase + 50);
    EXPECT_EQ(Count(m_Device), 1u);
    List(std::string(), 255);
    EXPECT_EQ(Count(m_Device), 0u);
}

// The ".." loop, the folder link leading out and the file link leading out are all skipped. The
// link under Video points inside the device folder, so it is followed and lists inside/a.jpg.
TEST_F(BrowseListing, LinksLeadingBackOrOutAreNotFollowed)
{
    TempDir outside;
    WriteFile(outside.File("secret.jpg"), "outside");
    fs::create_directories(outside.File("dir"));
    WriteFile(outside.File("dir/inner.jpg"), "outside");
    Put(m_Device, "Photo/sub/a.jpg", kBase + 1);
    fs::create_directory_symlink("..", Folder(m_Device) / "Photo" / "sub" / "loop");
    fs::create_directory_symlink(outside.File("dir"), Folder(m_Device) / "Photo" / "out");
    fs::create_symlink(outside.File("secret.jpg"), Folder(m_Device) / "Photo" / "secret.jpg");
    fs::create_directories(Folder(m_Device) / "Video");
    fs::create_directory_symlink("../Photo/sub", Folder(m_Device) / "Video" / "inside");

    std::vector<std::string> paths;
    for (const Listed& entry : List(m_Device.m_strMac, 255))
        paths.push_back(std::to_string(entry.type) + ":" + entry.path);
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths, (std::vector<std::string>{"1:sub/a.jpg", "4:inside/a.jpg"}));
}

TEST_F(BrowseListing, OnlyRegularFilesAreListedAndCounted)
{
    Put(m_Device, "Photo/a.jpg", kBase + 1);
    Put(m_Device, "Video/b.mp4", kBase + 2);
    const fs::path photo = Folder(m_Device) / "Photo";
    const std::vector<fs::path> fifos = {photo / "pipe.jpg", Folder(m_Device) / "Video" / "pipe.mp4"};
    for (const fs::path& fifo : fifos)
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0) << fifo;
    // Through a link the FIFO's own type is read from its status.
    fs::create_symlink("pipe.jpg", photo / "link.jpg");
    const int unixSocket = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(unixSocket, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = (photo / "socket.jpg").string();
    // sun_path must also hold the terminating zero, which the zeroed address supplies after the
    // copy.
    ASSERT_LT(socketPath.size(), sizeof(address.sun_path));
    socketPath.copy(address.sun_path, socketPath.size());
    ASSERT_EQ(bind(unixSocket, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);

    // The listing runs on its own thread with a 60-second limit, so a listing that opens a FIFO
    // and blocks fails the test instead of hanging it.
    std::future<std::vector<Listed>> listing =
        std::async(std::launch::async, [this] { return List(m_Device.m_strMac, 255); });
    if (listing.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        ADD_FAILURE() << "the listing waits on a FIFO";
        // A writer that comes and goes releases a reader that waits on a FIFO.
        while (listing.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
            for (const fs::path& fifo : fifos) {
                // O_NONBLOCK makes each open return at once, whether or not a reader is waiting.
                const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0)
                    close(fd);
            }
        }
    }
    close(unixSocket);
    std::vector<std::string> paths;
    for (const Listed& entry : listing.get())
        paths.push_back(std::to_string(entry.type) + ":" + entry.path);
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths, (std::vector<std::string>{"1:a.jpg", "4:b.mp4"}));
    // Neither do they count as new once every device's files have been listed.
    List(std::string(), 255);
    EXPECT_EQ(Count(m_Device), 0u);
}

// Each bad name is logged exactly once. A folder with a bad name is skipped whole, so its x.jpg is
// not listed.
TEST_F(BrowseListing, NamesThatAreNotUtf8AreSkippedWithALogLineEach)
{
    Put(m_Device, "Photo/caf\xe9.jpg", kBase + 1);
    Put(m_Device, "Photo/\xe9t\xe9/x.jpg", kBase + 2);
    Put(m_Device, "Photo/ok.jpg", kBase + 3);

    const std::vector<Listed> listed = List(m_Device.m_strMac, 255);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].path, "ok.jpg");
    const std::string log = ReadFile(CKRLog::FileName());
    const std::string photo = (Folder(m_Device) / "Photo").string();
    for (const char* name : {"caf\\xe9.jpg", "\\xe9t\\xe9"}) {
        const std::string line = "Skipped a name that is not UTF-8: " + photo + "/" + name + "\n";
        const size_t first = log.find(line);
        EXPECT_NE(first, std::string::npos) << name;
        // Searching again from first + 1 proves the line appears only once.
        EXPECT_EQ(log.find(line, first + 1), std::string::npos) << name;
    }
}

// On the other device, a file dated one second before the last authorisation is not counted, while
// one dated exactly at it and a hidden Sync Folder file after it are both counted. The device's
// own file is left out, which gives 2.
TEST_F(BrowseListing, CountsOtherDevicesFilesChangedSinceTheLastAuthorisation)
{
    const std::time_t since = 1893456000; // 2030-01-01 00:00:00 UTC
    const CSyncDevice other = Pair();
    Put(other, "Photo/before.jpg", since - 1);
    Put(other, "Custom/deep/at.txt", since);
    Put(other, "Sync Folder/.after", since + 1);
    Put(m_Device, "Photo/own.jpg", since + 1);
    CSyncDevice device = m_Device;
    device.SetLastAuthDate("2030-01-01 00:00:00");
    EXPECT_EQ(CFileSurveyor::Instance().CountFilesNewerThanLastAuth(device), 2);
}

// Each file gets its own time and size. For example, f200 must come back with key kBase + 200 and
// size 200 % 97 = 6, and the one file in a subfolder is listed too.
TEST_F(BrowseListing, AFolderOfManyFilesIsListedWholeWithEachDateAndSize)
{
    // Enough entries in one folder for their statuses to be read on several threads.
    const int files = 10000;
    for (int i = 0; i < files; ++i)
        Put(m_Device, "Photo/f" + std::to_string(i) + ".jpg", kBase + i, std::string(static_cast<size_t>(i % 97), 'x'));
    Put(m_Device, "Photo/sub/inner.jpg", kBase - 1, "inner");

    const std::map<std::string, Listed> byPath = ByPath(List(m_Device.m_strMac, eFileTypePhoto));
    ASSERT_EQ(byPath.size(), static_cast<size_t>(files + 1));
    for (int i = 0; i < files; ++i) {
        const Listed& entry = byPath.at("1:f" + std::to_string(i) + ".jpg");
        ASSERT_EQ(entry.key, static_cast<std::uint64_t>(kBase + i)) << i;
        ASSERT_EQ(entry.size, static_cast<std::uint64_t>(i % 97)) << i;
    }
    EXPECT_EQ(byPath.at("1:sub/inner.jpg").size, 5u);
}
