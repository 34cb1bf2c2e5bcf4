// The real korvelsyncd balances a device's Sync Folder by the device's priority: the device's
// content wins (missing files asked for, dropped files deleted) or the computer's (its whole
// Sync Folder listed with sizes and hashes, and its files sent on request).
#include <gtest/gtest.h>

#include <memory>

#include "common/ServiceProcess.h"
#include "common/SyncTestClient.h"
#include "support/BrowseWire.h"
#include "support/SharedService.h"

using namespace testing_support;
using namespace browse_test;

namespace {

// The third field is the only difference the tests rely on: 0 for the device whose content wins, 1
// for the computer's.
const TestDevice kDeviceWins{"Device Wins", "02:00:00:00:05:01", 0};
const TestDevice kComputerWins{"Computer Wins", "02:00:00:00:05:02", 1};
// Must match kDate, the text form in which the replies give stored dates.
const std::time_t kDateSeconds = 1709288430; // 2024-03-01 10:20:30 UTC
const char kDate[] = "2024-03-01 10:20:30";

class SyncBalance : public server_testing::SharedSyncService {
protected:
    static void SetUpTestSuite()
    {
        // Both devices are in the config from the start; SyncServiceConfig takes the suite's port
        // and a second free port.
        StartService([](int port) { return SyncServiceConfig(port, FreeLoopbackPort(), {kDeviceWins, kComputerWins}); });
    }

    static std::string Stored(const TestDevice& device, const std::string& relative)
    {
        // Files are placed straight into the storage tree, under the device's name.
        return Storage(*s_service) + "/" + device.name + "/" + relative;
    }
};

// The File elements of a balancing reply as "relp hash size lmd lrb".
std::vector<std::string> BalancedEntries(const std::string& body)
{
    std::vector<std::string> entries;
    // Each search restarts one past the last match, so every "<File " tag is taken once; a tag
    // runs to the next '>'.
    for (size_t at = body.find("<File "); at != std::string::npos; at = body.find("<File ", at + 1)) {
        const std::string tag = body.substr(at, body.find('>', at) - at + 1);
        entries.push_back(AttributeOf(tag, "File", "relp") + " " + AttributeOf(tag, "File", "hash") + " " +
                          AttributeOf(tag, "File", "size") + " " + AttributeOf(tag, "File", "lmd") + " " +
                          AttributeOf(tag, "File", "lrb"));
    }
    // Sorted so that the comparison does not depend on the order in which the service lists files.
    std::sort(entries.begin(), entries.end());
    return entries;
}

} // namespace

TEST_F(SyncBalance, TheDevicesSyncFolderWins)
{
    WriteStored(Stored(kDeviceWins, "Sync Folder/keep.txt"), "kept", kDateSeconds);
    WriteStored(Stored(kDeviceWins, "Sync Folder/gone.txt"), "dropped by the device", kDateSeconds);
    WriteStored(Stored(kDeviceWins, "Sync Folder/docs/old.txt"), "dropped too", kDateSeconds);
    WriteStored(Stored(kDeviceWins, "Sync Folder/.hidden"), "never touched", kDateSeconds);
    WriteStored(Stored(kDeviceWins, "Sync Folder/upload.txt_tmp"), "partial", kDateSeconds);
    // A partial photo of 4000 bytes; its size shows up as the last field of DCIM/x.jpg in the
    // reply.
    WriteStored(Stored(kDeviceWins, "Photo/x.jpg_tmp"), std::string(4000, 'x'), kDateSeconds);

    SyncTestClient client;
    ASSERT_TRUE(client.OpenAuthorised(s_port, 1, kDeviceWins));
    const std::vector<ListedFile> files = {{"/sdcard/Sync/keep.txt", "keep.txt", 128, kDate},
                                           {"/sdcard/Sync/new.txt", "new.txt", 128, kDate},
                                           {"/sdcard/DCIM/x.jpg", "DCIM/x.jpg", 1, kDate}};
    // 2008 sends the device's file list; the reply names what the computer side wants.
    ASSERT_EQ(client.Request(2008, FileListBody(files)), 0);
    // Requested files have an empty hash (hence two spaces) and size 0. keep.txt is absent because
    // it is already stored. x.jpg's last field equals the 4000 bytes of Photo/x.jpg_tmp.
    EXPECT_EQ(BalancedEntries(client.last.body),
              (std::vector<std::string>{"DCIM/x.jpg  0 2024-03-01 10:20:30 4000", "new.txt  0 2024-03-01 10:20:30 0"}));

    EXPECT_TRUE(boost::filesystem::exists(Stored(kDeviceWins, "Sync Folder/keep.txt")));
    // Files the device no longer lists are deleted from the Sync Folder.
    EXPECT_FALSE(boost::filesystem::exists(Stored(kDeviceWins, "Sync Folder/gone.txt")));
    EXPECT_FALSE(boost::filesystem::exists(Stored(kDeviceWins, "Sync Folder/docs/old.txt")));
    // The emptied docs folder itself stays.
    EXPECT_TRUE(boost::filesystem::is_directory(Stored(kDeviceWins, "Sync Folder/docs")));
    // Hidden files and _tmp files are outside the balancing and stay.
    EXPECT_TRUE(boost::filesystem::exists(Stored(kDeviceWins, "Sync Folder/.hidden")));
    EXPECT_TRUE(boost::filesystem::exists(Stored(kDeviceWins, "Sync Folder/upload.txt_tmp")));
}

TEST_F(SyncBalance, TheComputersSyncFolderWinsAndItsFilesAreSent)
{
    // 3145728 bytes, so a fetch resumed at offset 3000000 still has 145728 bytes to send.
    const std::string big(3 * 1024 * 1024, 'b');
    WriteStored(Stored(kComputerWins, "Sync Folder/a.txt"), "alpha", kDateSeconds);
    // One second later, so the listing must give this file its own date, 10:20:31.
    WriteStored(Stored(kComputerWins, "Sync Folder/docs/b.bin"), big, kDateSeconds + 1);
    WriteStored(Stored(kComputerWins, "Sync Folder/.hidden"), "h", kDateSeconds);

    SyncTestClient client;
    ASSERT_TRUE(client.OpenAuthorised(s_port, 1, kComputerWins));
    // The device lists only other.txt, which the computer's side does not hold.
    const std::vector<ListedFile> files = {{"/sdcard/Sync/other.txt", "other.txt", 128, kDate}};
    ASSERT_EQ(client.Request(2008, FileListBody(files)), 0);
    // With the computer winning, the reply lists its whole Sync Folder with real hashes and sizes
    // and a last field of 0; .hidden is left out and other.txt does not appear.
    EXPECT_EQ(BalancedEntries(client.last.body),
              (std::vector<std::string>{"a.txt " + Sha256Hex("alpha") + " 5 2024-03-01 10:20:30 0",
                                        "docs/b.bin " + Sha256Hex(big) + " 3145728 2024-03-01 10:20:31 0"}));
    EXPECT_TRUE(boost::filesystem::exists(Stored(kComputerWins, "Sync Folder/a.txt")));

    std::string bytes;
    // 1503 fetches a balanced file from offset 0; the received bytes must hash like the stored
    // file.
    ASSERT_TRUE(FetchFile(client, BalancedFileRequestBody("docs/b.bin", 0), bytes, 1503));
    EXPECT_EQ(Sha256Hex(bytes), Sha256Hex(big));
    // Starting at 3000000 leaves 3145728 - 3000000 = 145728 bytes, while TransferInfo still
    // carries the whole file's hash.
    ASSERT_TRUE(FetchFile(client, BalancedFileRequestBody("docs/b.bin", 3000000), bytes, 1503));
    EXPECT_EQ(AttributeOf(client.last.body, "TransferInfo", "hash"), Sha256Hex(big));
    EXPECT_EQ(bytes.size(), big.size() - 3000000);
    // An unknown path and one that climbs out of the Sync Folder are both refused with 1011.
    EXPECT_EQ(client.Request(1503, BalancedFileRequestBody("missing.txt", 0)), 1011);
    EXPECT_EQ(client.Request(1503, BalancedFileRequestBody("../Photo/x.jpg", 0)), 1011);
}
