#pragma once
#include <gtest/gtest.h>
#include <memory>
#include <string>

#include "common/ServiceProcess.h"
#include "common/SyncTestClient.h"

namespace server_testing {

// Writes config.cfg, makes the storage folder, starts the service and waits until it takes
// devices; the log when it does not.
::testing::AssertionResult StartSyncService(testing_support::ServiceProcess& service, const std::string& config);

// The device's browse connection from the loopback address host, authorised with PIN "0000": the
// milliseconds it took, or -1 when refused. Its connection of the try before may still be listed
// for a moment (2005): that is tried again every 50 ms, for 5 s at the most.
long long PhoneGetsIn(int port, const testing_support::TestDevice& phone, const char* host);

// One service for a whole suite, on its own port.
class SharedSyncService : public ::testing::Test {
protected:
    // The config text is made for the suite's port (s_port is drawn first).
    template <class MakeConfig>
    static void StartService(MakeConfig makeConfig)
    {
        s_service.reset(new testing_support::ServiceProcess);
        s_port = testing_support::FreeLoopbackPort();
        ASSERT_TRUE(StartSyncService(*s_service, makeConfig(s_port)));
    }
    static void TearDownTestSuite() { s_service.reset(); }

    // A connection of the device of that type; one of it that has just closed may still be
    // listed for a moment.
    static void OpenAuthorised(testing_support::SyncTestClient& client, int type,
                               const testing_support::TestDevice& device);

    static std::unique_ptr<testing_support::ServiceProcess> s_service;
    static int s_port;
};

} // namespace server_testing
