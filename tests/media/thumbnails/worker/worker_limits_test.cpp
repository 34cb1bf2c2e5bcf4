// The thumbnail worker's memory limit counts from what the worker has mapped when it takes the
// limit (its module, or a sanitizer's shadow memory), so a request still gets its own bytes; its
// CPU bound counts from the CPU time it has spent when a request comes, and ends it once the
// request has spent its own; the limits travel on its command line.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstddef>
#include <string>
#include <vector>

#include "media/thumbnails/worker/ThumbnailWorkerLimits.h"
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

double CpuSeconds()
{
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void SpendCpuUntil(double seconds, int report)
{
    for (double last = 0; CpuSeconds() < seconds;) {
        if (report >= 0 && CpuSeconds() - last > 0.05) {
            last = CpuSeconds();
            if (write(report, &last, sizeof(last)) != sizeof(last))
                _exit(5);
        }
    }
}

// In a child that has spent 1.5 s of CPU time before its bound of 1 s more: it spends CPU time,
// telling it on report, until the system ends it; after 20 s of its own it exits with 0.
[[noreturn]] void BoundedChild(int report)
{
    // As the worker has it; and a backstop in case no bound ends it (then SIGALRM, not SIGXCPU).
    signal(SIGXCPU, SIG_DFL);
    alarm(240);
    SpendCpuUntil(1.5, -1);
    const double start = CpuSeconds();
    if (write(report, &start, sizeof(start)) != sizeof(start) || !LimitCpuFromNow(std::chrono::seconds(1)))
        _exit(2);
    SpendCpuUntil(20, report);
    _exit(0);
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

TEST(WorkerLimits, TheCpuBoundEndsTheWorkerOnceARequestHasSpentItsOwnSeconds)
{
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(report[0]);
        BoundedChild(report[1]);
    }
    close(report[1]);
    std::vector<double> told;
    for (double value; read(report[0], &value, sizeof(value)) == sizeof(value);)
        told.push_back(value);
    close(report[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGXCPU);
    ASSERT_GE(told.size(), 2u) << told.size();
    // Its bound counted from the 1.5 s it had spent, not from its start. The kernel checks the
    // bound against CPU time sampled at its ticks, which on a busy machine may lag the time
    // getrusage tells by more than a second.
    const double spent = told.back() - told.front();
    EXPECT_GE(spent, 0.9) << told.front();
    EXPECT_LT(spent, 8.0) << told.front();
}

TEST(WorkerLimits, TheLimitsTravelOnTheCommandLine)
{
    ThumbnailWorkerLimits limits;
    limits.request = std::chrono::milliseconds(1234);
    limits.idle = std::chrono::milliseconds(5678);
    limits.memoryBytes = 9999;
    limits.pictureCpu = std::chrono::seconds(3);
    limits.videoCpu = std::chrono::seconds(7);
    std::vector<std::string> arguments = ThumbnailWorkerArguments("module.so", limits);
    arguments.insert(arguments.begin(), "korvelsync-thumbnailer");
    std::vector<const char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(argument.c_str());

    std::string module;
    ThumbnailWorkerLimits parsed;
    ASSERT_TRUE(ParseThumbnailWorkerArguments(static_cast<int>(argv.size()), argv.data(), module, parsed));
    EXPECT_EQ(module, "module.so");
    EXPECT_EQ(parsed.request, limits.request);
    EXPECT_EQ(parsed.idle, limits.idle);
    EXPECT_EQ(parsed.memoryBytes, limits.memoryBytes);
    EXPECT_EQ(parsed.pictureCpu, limits.pictureCpu);
    EXPECT_EQ(parsed.videoCpu, limits.videoCpu);
    for (size_t cut = 1; cut < argv.size(); ++cut)
        EXPECT_FALSE(ParseThumbnailWorkerArguments(static_cast<int>(cut), argv.data(), module, parsed)) << cut;
    argv[5] = "0";
    EXPECT_FALSE(ParseThumbnailWorkerArguments(static_cast<int>(argv.size()), argv.data(), module, parsed));
}

TEST(WorkerLimits, APictureMayTakeCpuTimeByItsPixelsAndScansUpToTheRequestsTime)
{
    const ThumbnailWorkerLimits limits;
    struct Case {
        const char* name;
        std::int64_t pixels;
        int scans;
        int seconds;
    };
    const Case cases[] = {
        {"unknown size", 0, 1, 6},
        {"12 MP photo", 12000000, 1, 7},
        {"12 MP progressive", 12000000, 10, 7},
        {"100 MP PNG", 100000000, 1, 16},
        {"200 MP progressive", 16320LL * 12240, 10, 25},
        {"16 MP of 256 scans", 16000000, 256, 30},
        {"65535 x 65535", 65535LL * 65535, 1, 30},
        {"no overflow", INT64_MAX / 2, 256, 30},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PictureCpu(limits, c.pixels, c.scans).count(), c.seconds) << c.name;
}
