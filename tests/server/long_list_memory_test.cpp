// The real korvelsyncd hands back the memory of a request that builds a list as long as a
// device's library: within two seconds of the reply its resident set is below 40 MB again, the
// connection still open.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/filesystem/operations.hpp>

#include "common/ServiceProcess.h"
#include "common/SyncTestClient.h"
#include "support/SharedService.h"

using namespace testing_support;

namespace {

const TestDevice kDeviceWins{"Long List", "02:00:00:00:29:01", 0};
const int kEntries = 50000;
const long kMostKiB = 40 * 1024;
// A memory test, not a timed one: a sanitizer build on a busy machine may take long over a list.
const int kReplyLimitMs = 120000;

class LongListMemory : public server_testing::SharedSyncService {
protected:
    static void SetUpTestSuite()
    {
        StartService([](int port) { return SyncServiceConfig(port, FreeLoopbackPort(), {kDeviceWins}); });
    }

    static long ResidentKiB()
    {
        std::ifstream status("/proc/" + std::to_string(s_service->Pid()) + "/status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind("VmRSS:", 0) == 0)
                return std::stol(line.substr(6));
        return -1;
    }

    // The least resident set seen within two seconds, stopping as soon as it is below the bound.
    static long ResidentWithinTwoSeconds()
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        long least = ResidentKiB();
        while (least >= kMostKiB && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            least = std::min(least, ResidentKiB());
        }
        return least;
    }
};

// The device's list: every file is one the computer lacks, so every one is in the reply.
std::string LongList(int type, const std::string& folder)
{
    std::vector<ListedFile> files;
    for (int i = 0; i < kEntries; ++i) {
        const std::string name = folder + "IMG_" + std::to_string(1000000 + i) + ".jpg";
        files.push_back({"/storage/emulated/0/" + name, name, type});
    }
    return FileListBody(files);
}

} // namespace

// A sanitizer's allocator keeps freed memory in quarantine and maps shadow memory of its own, so
// the resident set of a sanitizer build says nothing of the service's.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kResidentSetMeasured = false;
#else
constexpr bool kResidentSetMeasured = true;
#endif

TEST_F(LongListMemory, APresenceCheckAndABalancingOfFiftyThousandFilesGiveTheirMemoryBack)
{
    struct Case {
        const char* name;
        int command;
        int type;
        std::string folder;
    };
    const std::vector<Case> cases = {
        {"presence check", 2004, 1, "DCIM/Camera/"},
        {"balancing, the device winning", 2008, 128, "Documents/Scans/"},
    };
    SyncTestClient client;
    ASSERT_TRUE(client.OpenAuthorised(s_port, 1, kDeviceWins));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(client.Request(c.command, LongList(c.type, c.folder), kReplyLimitMs), 0);
        size_t listed = 0;
        for (size_t at = client.last.body.find("<File "); at != std::string::npos;
             at = client.last.body.find("<File ", at + 1))
            ++listed;
        EXPECT_EQ(listed, static_cast<size_t>(kEntries));
        if (kResidentSetMeasured) {
            EXPECT_LT(ResidentWithinTwoSeconds(), kMostKiB);
        }
    }
}
