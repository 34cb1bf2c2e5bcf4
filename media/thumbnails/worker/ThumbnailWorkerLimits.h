#pragma once
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

// The worker's end of its socket to the service.
constexpr int kThumbnailWorkerSocket = 3;

// What a thumbnail worker may take: the time of one request, from its sending to the last byte
// of its thumbnail; the time without a request after which it exits; the memory it may hold
// (its data segment and private mappings, OpenCV's libraries aside); and the CPU time, of all
// its threads, that it may spend on one picture or one video, after which the system ends it.
struct ThumbnailWorkerLimits {
    std::chrono::milliseconds request{30000};
    std::chrono::milliseconds idle{60000};
    std::uint64_t memoryBytes = std::uint64_t(1) << 30;
    std::chrono::seconds pictureCpu{6};
    std::chrono::seconds videoCpu{12};
};

// The worker's command line after its own name: the module's file, then the limits.
std::vector<std::string> ThumbnailWorkerArguments(const std::string& module, const ThumbnailWorkerLimits& limits);
// false when the command line is not one ThumbnailWorkerArguments writes.
bool ParseThumbnailWorkerArguments(int argc, const char* const* argv, std::string& module,
                                   ThumbnailWorkerLimits& limits);

// Lets the process spend cpu more of CPU time from now (whole seconds, the part of a second it
// has begun counted as spent) before the system ends it with SIGXCPU; false when the limit
// cannot be set.
bool LimitCpuFromNow(std::chrono::seconds cpu);
