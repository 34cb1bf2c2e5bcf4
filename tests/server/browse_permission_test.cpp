// The real korvelsyncd refuses listings, files and thumbnails to a browse connection of a
// device whose browsing is switched off, and serves the same device on a sync connection.
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "common/ServiceProcess.h"
#include "common/SyncTestClient.h"
#include "support/BrowseWire.h"
#include "support/SharedService.h"

using namespace testing_support;
using namespace browse_test;

namespace {

const TestDevice kRestricted{"Restricted", "02:00:00:00:04:01", 1};
const TestDevice kAllowed{"Allowed", "02:00:00:00:04:02", 1};
const std::time_t kBase = 1709288430;

// The configuration with one value of the restricted device (the first record) switched off.
std::string WithFlagOff(std::string config, const std::string& name)
{
    const std::string line = "{" + name + "} = \"1\"";
    // The search starts at [Device0], so the first such line from that header on is the one
    // changed.
    const size_t at = config.find(line, config.find("[Device0]"));
    config.replace(at, line.size(), "{" + name + "} = \"0\"");
    return config;
}

class BrowsePermission : public server_testing::SharedSyncService {
protected:
    static void SetUpTestSuite()
    {
        StartService([](int port) {
            const std::string config = SyncServiceConfig(port, FreeLoopbackPort(), {kRestricted, kAllowed});
            // AllowBrowsing and ShouldBeNotified are both turned off, each by its own search from
            // [Device0].
            return WithFlagOff(WithFlagOff(config, "AllowBrowsing"), "ShouldBeNotified");
        });
        // Written once after the service started: the allowed device's photo and a file in the
        // restricted device's Sync Folder.
        WriteStored(Storage(*s_service) + "/" + kAllowed.name + "/Photo/p.jpg", "photo", kBase);
        WriteStored(Storage(*s_service) + "/" + kRestricted.name + "/Sync Folder/own.txt", "own file", kBase);
    }
};

} // namespace

TEST_F(BrowsePermission, ABrowseConnectionWithoutThePermissionIsRefusedAndClosed)
{
    const std::vector<std::pair<int, std::string>> requests = {
        {1501, ListRequestBody("", 255)},
        {1502, FileRequestBody(kAllowed.mac, "p.jpg", 1, 0, 2)},
        {1502, FileRequestBody(kAllowed.mac, "p.jpg", 1, 0, 0)},
        {1502, "not even XML"},
    };
    // Each request gets a fresh connection, since the refused one is closed; even a body that is
    // not XML gets 2004.
    for (const auto& request : requests) {
        SCOPED_TRACE(request.second);
        SyncTestClient client;
        OpenAuthorised(client, 0, kRestricted);
        EXPECT_EQ(client.Request(request.first, request.second), 2004);
        // No transfer header and no file list come with the refusal.
        EXPECT_EQ(ElementCount(client.last.body, "TransferInfo"), 0u);
        EXPECT_EQ(ElementCount(client.last.body, "FileListExt"), 0u);
        // The service closes the connection within the wait ClosedByPeer allows.
        EXPECT_TRUE(client.ClosedByPeer(5000));
    }
}

TEST_F(BrowsePermission, TheDevicesOwnSyncFolderStaysReachable)
{
    SyncTestClient client;
    OpenAuthorised(client, 0, kRestricted);
    std::string bytes;
    // Request 1503 asks by path in the device's own Sync Folder and is served although browsing is
    // off.
    ASSERT_TRUE(FetchFile(client, BalancedFileRequestBody("own.txt", 0), bytes, 1503));
    EXPECT_EQ(bytes, "own file");
}

TEST_F(BrowsePermission, ASyncConnectionOfTheSameDeviceIsServed)
{
    SyncTestClient client;
    OpenAuthorised(client, 1, kRestricted);
    // On a sync connection the same device lists the allowed device's single photo and fetches it.
    ASSERT_EQ(client.Request(1501, ListRequestBody(kAllowed.mac, 255)), 0);
    EXPECT_EQ(ListedEntries(client.last.body).size(), 1u);
    std::string bytes;
    ASSERT_TRUE(FetchFile(client, FileRequestBody(kAllowed.mac, "p.jpg", 1, 0, 2), bytes));
    EXPECT_EQ(bytes, "photo");
    // It does not want notifications: the count is 0 whatever is new.
    WriteStored(Storage(*s_service) + "/" + kAllowed.name + "/Photo/new.jpg", "new", kBase);
    ASSERT_EQ(client.Request(2007, ""), 0);
    EXPECT_EQ(AttributeOf(client.last.body, "NewFilesInfo", "quantity"), "0");
}

TEST_F(BrowsePermission, ADeviceWithThePermissionBrowses)
{
    SyncTestClient client;
    // Type 0, the browse connection, as in the refused test.
    OpenAuthorised(client, 0, kAllowed);
    ASSERT_EQ(client.Request(1501, ListRequestBody(kAllowed.mac, 1)), 0);
    // At least one, as the suite's shared storage can also hold new.jpg, written by the
    // sync-connection test.
    EXPECT_GE(ListedEntries(client.last.body).size(), 1u);
    std::string bytes;
    ASSERT_TRUE(FetchFile(client, FileRequestBody(kAllowed.mac, "p.jpg", 1, 0, 2), bytes));
    EXPECT_EQ(bytes, "photo");
}
