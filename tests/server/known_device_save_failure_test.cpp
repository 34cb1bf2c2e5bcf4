// A paired device is still admitted by the real korvelsyncd when the settings file cannot be
// saved: only its record's latest dates stay unsaved.
#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>

#include "common/ServiceProcess.h"
#include "common/SyncTestClient.h"
#include "support/SharedService.h"

using namespace testing_support;

namespace {

const TestDevice kKnown{"Known", "02:00:00:00:13:01", 1};

} // namespace

TEST(KnownDeviceWithoutSaves, IsAdmittedOnEveryConnectionType)
{
    ServiceProcess service;
    const int port = FreeLoopbackPort();
    ASSERT_TRUE(server_testing::StartSyncService(service, SyncServiceConfig(port, FreeLoopbackPort(), {kKnown})));
    // With its folder away the settings file cannot be written, even by root.
    const std::string away = service.Prefix() + "/etc/away";
    boost::filesystem::rename(service.ConfigDir(), away);
    for (const int type : {0, 1}) {
        SyncTestClient client;
        ASSERT_EQ(client.Open(port, type), 0) << type;
        EXPECT_EQ(client.Authorise(kKnown, "no pin"), 0) << type;
    }
    boost::filesystem::rename(away, service.ConfigDir());
    EXPECT_NE(service.ReadLog().find(kKnown.mac), std::string::npos);
}
