// Where the install has made the workers' own system user, the real korvelsyncd's thumbnail
// workers run as it: a program of another user (nobody, or an ordinary local user) that keeps
// sending SIGSTOP to the workers stops none, and another device's thumbnails keep coming.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <pwd.h>
#include <string>
#include <thread>
#include <unistd.h>

#include "common/LocalUser.h"
#include "common/ProcessTable.h"
#include "common/ServiceProcess.h"
#include "common/SyncTestClient.h"
#include "media/thumbnails/ThumbnailWorkers.h"
#include "support/BrowseWire.h"
#include "support/SharedService.h"

using namespace testing_support;
using namespace browse_test;

namespace {

const TestDevice kPhone{"Phone", "02:00:00:00:09:01", 1};
const TestDevice kOther{"Other", "02:00:00:00:09:02", 1};
const std::time_t kBase = 1709288430;
const int kAttackMs = 8000;

// The install's own step that makes the workers' user, run as root to this system.
bool InstallWorkerUser()
{
    const std::string command = "'" KORVEL_CMAKE "' --install '" KORVEL_BUILD_DIR "' --component WorkerUser >/dev/null 2>&1";
    // Another test's install may hold the lock of /etc/passwd for a moment: try again.
    for (int attempt = 0; attempt < 20 && !getpwnam(KORVEL_WORKER_USER); ++attempt) {
        if (std::system(command.c_str()) != 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return getpwnam(KORVEL_WORKER_USER) != nullptr;
}

// Sends SIGSTOP to every worker of the service for kAttackMs; the number of signals delivered.
int StopWorkers(pid_t service)
{
    int delivered = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAttackMs);
    while (std::chrono::steady_clock::now() < end) {
        for (pid_t worker : ChildProcesses(service, kThumbnailWorkerFile))
            delivered += kill(worker, SIGSTOP) == 0 ? 1 : 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::min(delivered, 100);
}

} // namespace

TEST(ThumbnailWorkerUser, WorkersRunAsTheirOwnUserWhomAnotherUsersSignalsDoNotStop)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "making a system user needs root";
    ASSERT_TRUE(InstallWorkerUser());
    const passwd* own = getpwnam(KORVEL_WORKER_USER);
    ASSERT_NE(own, nullptr);
    const uid_t workerUid = own->pw_uid;
    EXPECT_EQ(std::string(own->pw_shell), "/usr/sbin/nologin");
    EXPECT_EQ(std::string(own->pw_dir), "/nonexistent");

    uid_t guestUid = 0;
    gid_t guestGid = 0;
    ASSERT_TRUE(OrdinaryUser(guestUid, guestGid));
    const passwd* nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    struct Attacker {
        const char* name;
        uid_t uid;
        gid_t gid;
    };
    const Attacker attackers[] = {{"nobody", nobody->pw_uid, nobody->pw_gid}, {"ordinary user", guestUid, guestGid}};

    ServiceProcess service;
    const int port = FreeLoopbackPort();
    ASSERT_TRUE(server_testing::StartSyncService(service, SyncServiceConfig(port, FreeLoopbackPort(), {kPhone, kOther})));
    WriteImage(Storage(service) + "/" + kPhone.name + "/Photo/p.jpg", 640, 480, kBase);
    SyncTestClient phone, other;
    ASSERT_TRUE(phone.OpenAuthorised(port, 0, kPhone, "0000", "127.0.0.51"));
    ASSERT_TRUE(other.OpenAuthorised(port, 0, kOther, "0000", "127.0.0.52"));
    std::string bytes;
    ASSERT_TRUE(FetchFile(phone, FileRequestBody(kPhone.mac, "p.jpg", 1, 0, 0), bytes));
    const pid_t worker = WaitForChild(service.Pid(), kThumbnailWorkerFile, 5000);
    ASSERT_GT(worker, 0);
    for (long uid : ProcessUids(worker))
        EXPECT_EQ(uid, static_cast<long>(workerUid));

    for (const Attacker& attacker : attackers) {
        SCOPED_TRACE(attacker.name);
        // Forked before the fetches begin, while this process runs no other thread.
        const pid_t attack =
            StartAsUser(attacker.uid, attacker.gid, [&] { return StopWorkers(service.Pid()); });
        ASSERT_GT(attack, 0);
        // Meanwhile the other device's thumbnails come, each well within the workers' time limit.
        int served = 0;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAttackMs);
        while (std::chrono::steady_clock::now() < end) {
            const auto asked = std::chrono::steady_clock::now();
            const bool fetched = FetchFile(other, FileRequestBody(kPhone.mac, "p.jpg", 1, 0, 0), bytes);
            EXPECT_TRUE(fetched && DecodedSize(bytes) == cv::Size(200, 200));
            EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(5));
            served += fetched ? 1 : 0;
            if (!fetched)
                break;
        }
        EXPECT_EQ(ExitStatusWithin(attack, 10000), 0);
        EXPECT_GT(served, 0);
        // A worker stopped all the same is let go before the service ends.
        for (pid_t running : ChildProcesses(service.Pid(), kThumbnailWorkerFile))
            kill(running, SIGCONT);
    }
}
