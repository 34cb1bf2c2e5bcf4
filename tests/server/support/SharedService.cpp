/*
 * Starts the sync service for tests and gets a device past authorisation, retrying while the
 * service still lists that device's earlier connection (code 2005). SharedSyncService keeps one
 * started process and its port in static members shared by every test of a suite. StartService
 * sets that port, and OpenAuthorised connects to it, so StartService has to run first.
 */
#include "support/SharedService.h"

#include <chrono>
#include <thread>

#include <boost/filesystem/operations.hpp>

namespace server_testing {

// Set by StartService and reset in TearDownTestSuite, so each suite gets its own process.
std::unique_ptr<testing_support::ServiceProcess> SharedSyncService::s_service;
int SharedSyncService::s_port = 0;

::testing::AssertionResult StartSyncService(testing_support::ServiceProcess& service, const std::string& config)
{
    // Made before the config is written and the service started; create_directories gives no error
    // when the folder already exists.
    boost::filesystem::create_directories(service.Prefix() + "/media/KORVELSyncStorage");
    service.WriteConfig(config);
    service.Start();
    // This log line is taken as the sign that the service is ready; when it is not seen, the whole
    // log becomes the failure message.
    if (!service.WaitForLog("UDP Thread is waiting for packets..."))
        return ::testing::AssertionFailure() << service.ReadLog();
    return ::testing::AssertionSuccess();
}

long long PhoneGetsIn(int port, const testing_support::TestDevice& phone, const char* host)
{
    const auto start = std::chrono::steady_clock::now();
    // Each try opens a new client; the 5 s limit counts from the first try, so the returned time
    // includes the 50 ms waits.
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(5)) {
        testing_support::SyncTestClient client;
        // A failed Open is final and is not retried.
        if (client.Open(port, 0, host) != 0)
            return -1;
        const int code = client.Authorise(phone, "0000");
        if (code == 0)
            return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                .count();
        // Only 2005 is retried; any other refusal returns -1 at once. For example, three 2005
        // replies and then 0 return a little over 150 ms.
        if (code != 2005)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return -1;
}

void SharedSyncService::OpenAuthorised(testing_support::SyncTestClient& client, int type,
                                       const testing_support::TestDevice& device)
{
    // Up to 50 tries 100 ms apart, about 5 s in all. An ASSERT_ failure returns only from this
    // void function, so a caller that must stop has to check HasFatalFailure.
    for (int attempt = 0; attempt < 50; ++attempt) {
        ASSERT_EQ(client.Open(s_port, type), 0);
        const int code = client.Authorise(device, "0000");
        if (code == 0)
            return;
        ASSERT_EQ(code, 2005);
        // Closed before the next Open so that the same client object can be reused.
        client.Close();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    FAIL() << "the device stays connected";
}

} // namespace server_testing
