// The pending watcher of the server core running in this process: it runs while media
// synchronisation is on, from start-up, and ends within about a second of the switch.
#include <gtest/gtest.h>

#include <chrono>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <thread>

#include <boost/filesystem/operations.hpp>

#include "common/ServiceProcess.h"
#include "server/ServiceCore.h"
#include "support/DeviceClient.h"
#include "support/InProcessCore.h"
#include "support/PendingWire.h"

using namespace server_testing;
using pending_test::Exists;
using pending_test::QueueTask;
using pending_test::TaskText;

namespace {

using Clock = std::chrono::steady_clock;

// Switching off first saves the options, which on a disk that other programs keep busy can take
// longer than the watcher may: the prefix is in memory when the machine has a tmpfs for it.
std::string PrefixParent()
{
    struct statfs status;
    return statfs("/dev/shm", &status) == 0 && status.f_type == TMPFS_MAGIC ? "/dev/shm" : "/tmp";
}

class PendingWatcherTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        const InProcessPrefix& prefix = PrepareInProcessPrefix(
            ConfigText(testing_support::FreeLoopbackPort(), testing_support::FreeLoopbackPort()), PrefixParent());
        mkdir(prefix.mainFolder.c_str(), 0755);
        ASSERT_TRUE(CServerCore::Instance().Run());
        ASSERT_TRUE(WaitFor([] { return Log().find("UDP Thread is waiting") != std::string::npos; }, 5000));
    }

    static std::string Log() { return PrepareInProcessPrefix("").ReadLog(); }
    static std::string Pending() { return PrepareInProcessPrefix("").root + "/etc/korvelsync/Pending"; }
    static bool Removed(const std::string& name, int timeoutMs)
    {
        return WaitFor([&] { return !Exists(Pending() + "/" + name); }, timeoutMs);
    }
    static std::string Task() { return TaskText({"02:00:00:00:17:99"}, {"/nowhere"}); }
};

} // namespace

TEST_F(PendingWatcherTest, RunsFromStartUpAndEndsWithinASecondOfSwitchingOff)
{
    CServerCore& core = CServerCore::Instance();
    ASSERT_TRUE(boost::filesystem::create_directories(Pending()));
    ASSERT_TRUE(QueueTask(Pending(), "start.dat", Task()));
    EXPECT_TRUE(Removed("start.dat", 3000)) << "no watcher after start-up";
    EXPECT_NE(Log().find("Can't send file(s). Device unknownDevice is offline"), std::string::npos);

    for (const bool folderThere : {true, false}) {
        SCOPED_TRACE(folderThere);
        if (!folderThere)
            boost::filesystem::remove_all(Pending());
        const size_t finished = CountOf(Log(), "  -  Pending thread is finished\n");
        const auto start = Clock::now();
        ASSERT_EQ(core.EnableZadivUzed(false), 0);
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        EXPECT_LT(took, 1500);
        EXPECT_EQ(CountOf(Log(), "  -  Pending thread is finished\n"), finished + 1);

        boost::filesystem::create_directories(Pending());
        ASSERT_TRUE(QueueTask(Pending(), "off.dat", Task()));
        std::this_thread::sleep_for(std::chrono::milliseconds(2000));
        EXPECT_TRUE(Exists(Pending() + "/off.dat")) << "read while switched off";

        ASSERT_EQ(core.EnableZadivUzed(true), 0);
        EXPECT_TRUE(Removed("off.dat", 3000));
    }
}
