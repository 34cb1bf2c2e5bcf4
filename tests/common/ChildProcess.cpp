/*
 * Polls waitpid every 10 ms until the child ends or the time limit passes. A child still running
 * is then killed with SIGKILL and collected with a blocking wait, so it does not stay a zombie.
 */
#include "common/ChildProcess.h"

#include <chrono>
#include <csignal>
#include <sys/wait.h>
#include <thread>

namespace testing_support {

int WaitForChild(pid_t pid, int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int status = 0;
        const pid_t ended = waitpid(pid, &status, WNOHANG);
        if (ended == pid)
            return status;
        // A waitpid error, such as a pid that is not this process's child, also ends the polling
        // and leads to the kill.
        if (ended < 0 || std::chrono::steady_clock::now() >= end)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
}

} // namespace testing_support
