/*
 * Turns the limits into the worker's command line and back. Every value must be a positive
 * decimal: milliseconds for request and idle, seconds for the two CPU times. It also works out a
 * picture's CPU budget from its size and scans, and sets RLIMIT_CPU's soft limit relative to the
 * CPU time already spent.
 */
#include "media/thumbnails/worker/ThumbnailWorkerLimits.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <sys/resource.h>

namespace {

bool ParsePositive(const char* text, std::uint64_t& value)
{
    char* end = nullptr;
    errno = 0;
    const unsigned long long parsed = std::strtoull(text, &end, 10);
    // strtoull would accept "-5" and negate it to a huge value; the minus and zero checks let only
    // positive numbers through, and a trailing character fails the end check.
    if (errno != 0 || end == text || *end != '\0' || parsed == 0 || text[0] == '-')
        return false;
    value = parsed;
    return true;
}

} // namespace

std::vector<std::string> ThumbnailWorkerArguments(const std::string& module, const ThumbnailWorkerLimits& limits)
{
    return {module,
            std::to_string(limits.request.count()),
            std::to_string(limits.idle.count()),
            std::to_string(limits.memoryBytes),
            std::to_string(limits.pictureCpu.count()),
            std::to_string(limits.videoCpu.count())};
}

bool ParseThumbnailWorkerArguments(int argc, const char* const* argv, std::string& module,
                                   ThumbnailWorkerLimits& limits)
{
    std::uint64_t request, idle, pictureCpu, videoCpu;
    // argv[0] is the worker's own name and argv[1] the module, so five limits make argc 7.
    if (argc != 7 || !ParsePositive(argv[2], request) || !ParsePositive(argv[3], idle) ||
        !ParsePositive(argv[4], limits.memoryBytes) || !ParsePositive(argv[5], pictureCpu) ||
        !ParsePositive(argv[6], videoCpu))
        return false;
    module = argv[1];
    limits.request = std::chrono::milliseconds(request);
    limits.idle = std::chrono::milliseconds(idle);
    limits.pictureCpu = std::chrono::seconds(pictureCpu);
    limits.videoCpu = std::chrono::seconds(videoCpu);
    return true;
}

std::chrono::seconds PictureCpu(const ThumbnailWorkerLimits& limits, std::int64_t pixels, int scans)
{
    // The cap is pictureCpu or the request time rounded up, whichever is larger: 30000 ms gives 30
    // s.
    const auto most = std::max(limits.pictureCpu, std::chrono::ceil<std::chrono::seconds>(limits.request));
    if (pixels <= 0)
        return limits.pictureCpu;
    // Fewer than 10 scans count as 10, so a single-scan picture still earns time by its size.
    const std::int64_t counted = std::max(scans, kLeastCountedScans);
    // Past this the product would overflow; the request's time bounds it anyway.
    if (pixels > INT64_MAX / counted)
        return most;
    // For example, 24,000,000 pixels in 1 scan count as 10 scans: 240,000,000 / 100,000,000 gives
    // 2 extra seconds, so 6 + 2 = 8 s, below the 30 s cap.
    const std::chrono::seconds extra(pixels * counted / kPixelScansPerCpuSecond);
    return std::min(most, limits.pictureCpu + extra);
}

bool LimitCpuFromNow(std::chrono::seconds cpu)
{
    rusage usage;
    rlimit limit;
    if (getrusage(RUSAGE_SELF, &usage) != 0 || getrlimit(RLIMIT_CPU, &limit) != 0)
        return false;
    constexpr rlim_t kMicroseconds = 1000000;
    // User plus system time in microseconds, rounded up to whole seconds below: 2.3 s spent gives
    // 3.
    const rlim_t micro = static_cast<rlim_t>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * kMicroseconds +
                         static_cast<rlim_t>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
    const rlim_t spent = (micro + kMicroseconds - 1) / kMicroseconds;
    // Only the soft limit moves, kept within the hard limit, so it can be set again for the next
    // request.
    limit.rlim_cur = std::min(spent + static_cast<rlim_t>(cpu.count()), limit.rlim_max);
    return setrlimit(RLIMIT_CPU, &limit) == 0;
}
