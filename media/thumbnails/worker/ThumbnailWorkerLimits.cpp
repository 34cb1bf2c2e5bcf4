#include "media/thumbnails/worker/ThumbnailWorkerLimits.h"

#include <cerrno>
#include <cstdlib>

namespace {

bool ParsePositive(const char* text, std::uint64_t& value)
{
    char* end = nullptr;
    errno = 0;
    const unsigned long long parsed = std::strtoull(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || parsed == 0 || text[0] == '-')
        return false;
    value = parsed;
    return true;
}

} // namespace

std::vector<std::string> ThumbnailWorkerArguments(const std::string& module, const ThumbnailWorkerLimits& limits)
{
    return {module, std::to_string(limits.request.count()), std::to_string(limits.idle.count()),
            std::to_string(limits.memoryBytes)};
}

bool ParseThumbnailWorkerArguments(int argc, const char* const* argv, std::string& module,
                                   ThumbnailWorkerLimits& limits)
{
    std::uint64_t request, idle;
    if (argc != 5 || !ParsePositive(argv[2], request) || !ParsePositive(argv[3], idle) ||
        !ParsePositive(argv[4], limits.memoryBytes))
        return false;
    module = argv[1];
    limits.request = std::chrono::milliseconds(request);
    limits.idle = std::chrono::milliseconds(idle);
    return true;
}
