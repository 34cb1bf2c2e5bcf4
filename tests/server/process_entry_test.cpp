/*
 * Starts the service as a child process and checks its start-up: it becomes a session leader and
 * writes its PID to the PID file, a failed detach exits with status 1 and leaves no PID, a missing
 * run folder is only logged, and a delay file holds start-up back. The fixture holds the fixed
 * ports because these services run without a configuration and listen on the default port 33600.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <sys/wait.h>
#include <thread>

#include "common/PortReservation.h"
#include "common/ServiceProcess.h"
#include "support/FallbackPorts.h"

using testing_support::ReadWholeFile;
using testing_support::ServiceProcess;

namespace {

// Its services run without a configuration, on the default port 33600.
class ProcessEntry : public ::testing::Test {
protected:
    testing_support::HeldPorts m_fixedPorts{server_testing::kFallbackPorts, server_testing::kFallbackPortsWaitMs};
};

bool WaitForPidFile(const ServiceProcess& service, int timeoutMs)
{
    // The PID file counts as written only once its content equals the child's PID, checked every
    // 20 ms until timeoutMs runs out.
    for (int waited = 0; waited < timeoutMs; waited += 20) {
        if (ReadWholeFile(service.PidFile()) == std::to_string(service.Pid()))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

} // namespace

TEST_F(ProcessEntry, BecomesSessionLeaderWritesPidFileAndKeepsRunning)
{
    ServiceProcess service;
    service.Start();
    ASSERT_TRUE(WaitForPidFile(service, 10000));
    // getsid returning the child's own PID means its setsid call succeeded.
    EXPECT_EQ(getsid(service.Pid()), service.Pid());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(service.WaitForExit(0), -1) << "the service must keep running";
    EXPECT_EQ(service.ReadLog().find("Failed to setsid!"), std::string::npos);
}

TEST_F(ProcessEntry, GroupLeaderCannotDetachAndExitsWithOne)
{
    ServiceProcess service;
    service.Start(true);
    // ErrorCode 1 in the log is EPERM, which setsid returns when the caller already leads a
    // process group.
    int status = service.WaitForExit(10000);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_NE(service.ReadLog().find("  -  Failed to setsid! ErrorCode: 1\n"), std::string::npos) << service.ReadLog();
    EXPECT_EQ(ReadWholeFile(service.PidFile()), "");
}

TEST_F(ProcessEntry, MissingRunFolderIsLoggedAndStartGoesOn)
{
    ServiceProcess service;
    // Without the run folder, creating the PID file fails with ENOENT, logged as ErrorCode 2.
    rmdir((service.Prefix() + "/run").c_str());
    service.Start();
    ASSERT_TRUE(service.WaitForLog("Failed to create pid-file! ErrorCode: 2"));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(service.WaitForExit(0), -1);
}

namespace {

// Measures the time from Start until the PID file holds the PID, with the given text written to
// krTimeout.dbg in the service's bin folder.
std::chrono::milliseconds TimeToPidFile(const std::string& delayFileContent)
{
    ServiceProcess service;
    service.WriteBinFile("krTimeout.dbg", delayFileContent);
    auto start = std::chrono::steady_clock::now();
    service.Start();
    EXPECT_TRUE(WaitForPidFile(service, 20000));
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}

} // namespace

TEST_F(ProcessEntry, StartUpDelayFileDelaysDetachingAndUnreadableOneDoesNot)
{
    const auto delayed = TimeToPidFile("2\n");
    const auto unreadable = TimeToPidFile("soon");
    // A 2 s delay is checked against 1950 ms to allow for timer granularity.
    EXPECT_GE(delayed, std::chrono::milliseconds(1950));
    // Start-up itself takes time under load: the unreadable file must save the two seconds.
    EXPECT_LT(unreadable, delayed - std::chrono::milliseconds(1000));
}
