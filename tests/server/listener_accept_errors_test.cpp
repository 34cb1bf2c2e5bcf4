// Transient accept failures of the listener running in this process. accept4 is replaced here:
// while g_acceptError is set it fails with that error, otherwise it is the system's.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "common/ServiceProcess.h"
#include "server/ConnType.h"
#include "server/ServiceCore.h"
#include "support/DeviceClient.h"
#include "support/InProcessCore.h"

namespace {
std::atomic<int> g_acceptError{0};
std::atomic<int> g_failedCalls{0};
} // namespace

extern "C" int accept4(int fd, sockaddr* address, socklen_t* length, int flags)
{
    using Accept4 = int (*)(int, sockaddr*, socklen_t*, int);
    static const Accept4 real = reinterpret_cast<Accept4>(dlsym(RTLD_NEXT, "accept4"));
    if (const int error = g_acceptError.load()) {
        ++g_failedCalls;
        errno = error;
        return -1;
    }
    return real(fd, address, length, flags);
}

using namespace server_testing;

namespace {

class ListenerAcceptErrorsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_port = testing_support::FreeLoopbackPort();
        const InProcessPrefix& prefix =
            PrepareInProcessPrefix(ConfigText(s_port, testing_support::FreeLoopbackPort()));
        mkdir(prefix.mainFolder.c_str(), 0755);
        ASSERT_TRUE(CServerCore::Instance().Run());
        ASSERT_TRUE(WaitFor([] { return Admits(); }, 5000));
    }

    static bool Admits()
    {
        Message reply;
        const int fd = OpenWithHandshake(s_port, eConnGui, reply);
        if (fd >= 0)
            close(fd);
        return reply.body.find("<HandShakeResponse") != std::string::npos;
    }

    static int s_port;
};

int ListenerAcceptErrorsTest::s_port = 0;

} // namespace

TEST_F(ListenerAcceptErrorsTest, TransientErrorsAreLoggedOnceASecondAndAdmissionGoesOn)
{
    const struct {
        int error;
        int maxFailedCalls; // in 1.5 s: a short pause after most errors, a longer one without descriptors
    } cases[] = {{ECONNABORTED, 120}, {EMFILE, 6}, {ENFILE, 6}};

    for (const auto& c : cases) {
        const std::string line = "Error socket accept. Error code: " + std::to_string(c.error) + "\n";
        const size_t linesBefore = CountOf(PrepareInProcessPrefix("").ReadLog(), line);
        g_failedCalls = 0;
        g_acceptError = c.error;
        // A connection waits in the backlog, so every turn of the loop tries to take it.
        const int waiting = ConnectLoopback(s_port);
        ASSERT_GE(waiting, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        g_acceptError = 0;
        close(waiting);

        const int calls = g_failedCalls.load();
        EXPECT_GE(calls, 2) << c.error;
        EXPECT_LE(calls, c.maxFailedCalls) << c.error;
        const size_t lines = CountOf(PrepareInProcessPrefix("").ReadLog(), line) - linesBefore;
        EXPECT_GE(lines, 1u) << c.error;
        EXPECT_LE(lines, 2u) << c.error;
        EXPECT_TRUE(WaitFor([] { return Admits(); }, 3000)) << "the listener goes on after " << c.error;
    }
}
