// The thumbnail worker's memory limit counts from what the worker has mapped when it takes the
// limit (its module, or a sanitizer's shadow memory), so a request still gets its own bytes.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <string>

#include "media/thumbnails/worker/WorkerPrivileges.h"

namespace {

constexpr std::size_t kMiB = std::size_t(1) << 20;

bool Maps(std::size_t bytes)
{
    void* mapped = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        return false;
    munmap(mapped, bytes);
    return true;
}

// In a child, since the limit is the process's: 0 when a process holding 256 MiB and limited to
// 64 MiB more may map 32 MiB but not 128 MiB.
int LimitedChild()
{
    if (mmap(nullptr, 256 * kMiB, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0) == MAP_FAILED)
        return 1;
    std::string error;
    if (!LimitWorker(64 * kMiB, error))
        return 2;
    if (!Maps(32 * kMiB))
        return 3;
    return Maps(128 * kMiB) ? 4 : 0;
}

} // namespace

TEST(WorkerLimits, TheMemoryLimitComesOnTopOfWhatTheWorkerHoldsAlready)
{
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        _exit(LimitedChild());
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
