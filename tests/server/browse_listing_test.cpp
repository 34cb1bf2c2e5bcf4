// The real korvelsyncd with two known devices: the browsable list across both devices with
// its new marks, the lists of shown files it keeps, the new-file count and the device list.
#include <gtest/gtest.h>

#include <cstring>
#include <dirent.h>
#include <memory>

#include "common/ServiceProcess.h"
#include "common/SyncTestClient.h"
#include "support/BrowseWire.h"
#include "support/SharedService.h"

using namespace testing_support;
using namespace browse_test;

namespace {

const TestDevice kPhone{"Phone A", "02:00:00:00:02:01", 1};
const TestDevice kTablet{"Tablet B", "02:00:00:00:02:02", 1};
const std::time_t kBase = 1709288430; // 2024-03-01 10:20:30 UTC

// One service serves the whole suite; each test opens its own clients with the connection type it
// needs.
class BrowseListing : public server_testing::SharedSyncService {
protected:
    static void SetUpTestSuite()
    {
        StartService([](int port) { return SyncServiceConfig(port, FreeLoopbackPort(), {kPhone, kTablet}); });
    }

    static std::string Stored(const TestDevice& device, const std::string& relative)
    {
        return Storage(*s_service) + "/" + device.name + "/" + relative;
    }

    // The list of shown files is a .dat in the config folder named by the MAC with colons turned
    // into dashes, e.g. 02-00-00-00-02-01.dat.
    static std::string ShownList(const TestDevice& device)
    {
        std::string name = device.mac;
        for (char& c : name)
            if (c == ':')
                c = '-';
        return ReadWholeFile(s_service->ConfigDir() + "/" + name + ".dat");
    }

    // An empty MAC lists every device and a MAC lists one; EXPECT lets a failed status still
    // return whatever entries the body holds.
    static std::vector<ListedEntry> List(SyncTestClient& client, const std::string& mac, int mask)
    {
        EXPECT_EQ(client.Request(1501, ListRequestBody(mac, mask)), 0);
        return ListedEntries(client.last.body);
    }

    // std::stoull throws if quantity is missing, which gtest reports as a failure.
    static unsigned long long Count(SyncTestClient& client)
    {
        EXPECT_EQ(client.Request(2007, ""), 0);
        return std::stoull(AttributeOf(client.last.body, "NewFilesInfo", "quantity"));
    }
};

} // namespace

TEST_F(BrowseListing, ListsEveryDeviceNewestFirstAndRemembersWhatItShowed)
{
    WriteStored(Stored(kPhone, "Photo/a1.jpg"), "photo of A", kBase + 10);
    WriteStored(Stored(kPhone, "Screenshot/s1.png"), "screenshot of A!", kBase + 20);
    WriteStored(Stored(kPhone, "Video/v1.mp4"), "video", kBase + 30);
    WriteStored(Stored(kPhone, "Custom/c.txt"), "custom", kBase + 70);
    WriteStored(Stored(kPhone, "Photo/.hidden.jpg"), "hidden", kBase + 70);
    WriteStored(Stored(kPhone, "Photo/part.jpg_tmp"), "partial", kBase + 70);
    WriteStored(Stored(kTablet, "Photo/2024/b1.jpg"), "photo of B in a sub-folder", kBase + 40);
    WriteStored(Stored(kTablet, "Photo/b2.jpg"), "old photo of B", kBase + 5);

    SyncTestClient client;
    ASSERT_TRUE(client.OpenAuthorised(s_port, 0, kPhone));

    // Expected newest first: b1 at +40, v1 +30, s1 +20, a1 +10, b2 +5; c.txt, .hidden.jpg and
    // part.jpg_tmp, all at +70, are not listed.
    const std::vector<ListedEntry> first = List(client, "", 255);
    // The reply's log line is the whole reply, written once the reply has gone out.
    EXPECT_TRUE(s_service->WaitForLog("-BR Response: " + client.last.body.substr(std::strlen(kXmlHead)) + "\n"));
    std::vector<std::string> order;
    for (const ListedEntry& entry : first)
        order.push_back(entry.owner + " " + entry.path);
    EXPECT_EQ(order, (std::vector<std::string>{kTablet.mac + " 2024/b1.jpg", kPhone.mac + " v1.mp4",
                                               kPhone.mac + " s1.png", kPhone.mac + " a1.jpg",
                                               kTablet.mac + " b2.jpg"}));
    // Nothing was shown before, so every entry is new.
    for (const ListedEntry& entry : first)
        EXPECT_TRUE(entry.isNew) << entry.path;
    const std::map<std::string, ListedEntry> byPath = ByOwnerAndPath(first);
    const ListedEntry& screenshot = byPath.at(kPhone.mac + " s1.png");
    EXPECT_EQ(screenshot.type, 2);
    // 16 bytes, and kBase + 20 shows as 10:20:50.
    EXPECT_EQ(screenshot.size, 16u);
    EXPECT_EQ(screenshot.date, "2024-03-01 10:20:50");
    EXPECT_EQ(screenshot.hash, Sha256Hex("screenshot of A!"));
    EXPECT_EQ(byPath.at(kTablet.mac + " 2024/b1.jpg").hash, Sha256Hex("photo of B in a sub-folder"));

    const std::string shown = ShownList(kPhone);
    const std::string opening = std::string(kXmlHead) + "<Root><Device mac=\"" + kPhone.mac + "\"><File ";
    // The phone's shown list holds only its own three files, with paths that keep the type folder
    // and lmd as the modification time.
    EXPECT_EQ(shown.compare(0, opening.size(), opening), 0) << shown;
    EXPECT_EQ(shown.substr(shown.size() - 16), "</Device></Root>");
    EXPECT_EQ(ElementCount(shown, "File"), 3u);
    for (const char* path : {"Photo/a1.jpg\" lmd=\"2024-03-01 10:20:40\"", "Screenshot/s1.png\" lmd=\"2024-03-01 10:20:50\"",
                             "Video/v1.mp4\" lmd=\"2024-03-01 10:21:00\""})
        EXPECT_NE(ShownList(kPhone).find(std::string("path=\"") + path), std::string::npos) << path;
    // The tablet's list keeps the sub-folder path, Photo/2024/b1.jpg, dated kBase + 40.
    EXPECT_NE(ShownList(kTablet).find("path=\"Photo/2024/b1.jpg\" lmd=\"2024-03-01 10:21:10\""), std::string::npos);

    // The second listing shows nothing new and leaves the lists as they were.
    const std::string phoneList = ShownList(kPhone);
    // After a listing of everything, the count of new files is 0.
    EXPECT_EQ(Count(client), 0u);
    for (const ListedEntry& entry : List(client, "", 255))
        EXPECT_FALSE(entry.isNew) << entry.path;
    EXPECT_EQ(ShownList(kPhone).size(), phoneList.size());

    // A new file is counted and new; a touched file is new again but not counted.
    WriteStored(Stored(kTablet, "Video/bv.mp4"), "new video of B", kBase + 50);
    boost::filesystem::last_write_time(Stored(kPhone, "Photo/a1.jpg"), kBase + 60);
    // bv.mp4 at +50 is the one unseen file; a1.jpg, moved from +10 to +60, was shown before, so
    // the count is 1.
    EXPECT_EQ(Count(client), 1u);
    const std::vector<ListedEntry> third = List(client, "", 255);
    ASSERT_EQ(third.size(), 6u);
    // a1.jpg at +60 now leads, then bv.mp4 at +50; the six are the earlier five plus bv.mp4.
    EXPECT_EQ(third[0].path, "a1.jpg");
    EXPECT_TRUE(third[0].isNew);
    EXPECT_EQ(third[1].path, "bv.mp4");
    EXPECT_TRUE(third[1].isNew);
    for (size_t i = 2; i < third.size(); ++i)
        EXPECT_FALSE(third[i].isNew) << third[i].path;
    // Listing records a1.jpg's new time, kBase + 60 shown as 10:21:30, and the count drops back to
    // 0.
    EXPECT_NE(ShownList(kPhone).find("path=\"Photo/a1.jpg\" lmd=\"2024-03-01 10:21:30\""), std::string::npos);
    EXPECT_EQ(Count(client), 0u);

    // One device's photos only: its list keeps just those.
    const std::vector<ListedEntry> photos = List(client, kTablet.mac, 1);
    ASSERT_EQ(photos.size(), 2u);
    // Newest first: b1.jpg at +40 before b2.jpg at +5; bv.mp4 is no photo.
    EXPECT_EQ(photos[0].path, "2024/b1.jpg");
    EXPECT_EQ(photos[1].path, "b2.jpg");
    EXPECT_EQ(ShownList(kTablet).find("Video/bv.mp4"), std::string::npos);
    EXPECT_NE(ShownList(kTablet).find("Photo/b2.jpg"), std::string::npos);
}

TEST_F(BrowseListing, DeviceListNamesEveryPairedDevice)
{
    SyncTestClient client;
    // Type 1, the connection the concurrent test calls kSync.
    ASSERT_TRUE(client.OpenAuthorised(s_port, 1, kTablet));
    ASSERT_EQ(client.Request(1500, ""), 0);
    // Both paired devices are named, the asking tablet included.
    EXPECT_EQ(ElementCount(client.last.body, "Device"), 2u);
    EXPECT_NE(client.last.body.find("<Device name=\"Phone A\" mac=\"02:00:00:00:02:01\" type=\"1\" os=\"1\"/>"),
              std::string::npos);
    EXPECT_NE(client.last.body.find("<Device name=\"Tablet B\" mac=\"02:00:00:00:02:02\" type=\"1\" os=\"1\"/>"),
              std::string::npos);
    // A sync connection lists too.
    EXPECT_EQ(client.Request(1501, ListRequestBody(kPhone.mac, 64)), 0);
    // The listing succeeds on the sync connection, and mask 64 yields no entries for the phone.
    EXPECT_EQ(ElementCount(client.last.body, "FileExt"), 0u);
}

TEST_F(BrowseListing, ListingsForUnpairedMacsWriteNothing)
{
    SyncTestClient client;
    OpenAuthorised(client, 0, kTablet);
    const std::string configDir = s_service->ConfigDir();
    // Counts every entry of the config folder, . and .. included; only the difference before and
    // after matters.
    const auto countFiles = [&] {
        size_t n = 0;
        for (DIR* dir = opendir(configDir.c_str()); dir;) {
            const dirent* entry = readdir(dir);
            if (!entry) {
                closedir(dir);
                break;
            }
            ++n;
        }
        return n;
    };
    const size_t before = countFiles();
    for (int i = 0; i < 1000; ++i) {
        const std::string mac = "invented-" + std::to_string(i);
        // Each of 1000 unknown MACs gets status 0 and an empty list.
        ASSERT_EQ(client.Request(1501, ListRequestBody(mac, 7)), 0) << mac;
        ASSERT_EQ(ListedEntries(client.last.body).size(), 0u) << mac;
    }
    // No file was added, and invented-0.dat reads as empty.
    EXPECT_EQ(countFiles(), before);
    EXPECT_EQ(ReadWholeFile(configDir + "/invented-0.dat"), "");
    // A paired device's list is still written.
    List(client, kPhone.mac, 7);
    // Listing the paired phone with mask 7 still writes its list.
    EXPECT_NE(ShownList(kPhone), "");
}
