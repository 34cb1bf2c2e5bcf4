#pragma once
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

// The worker's end of its socket to the service.
constexpr int kThumbnailWorkerSocket = 3;

// What a thumbnail worker may take: the time of one request, from its sending to the last byte
// of its thumbnail; the time without a request after which it exits; and the memory it may
// hold (its data segment and private mappings, OpenCV's libraries aside).
struct ThumbnailWorkerLimits {
    std::chrono::milliseconds request{30000};
    std::chrono::milliseconds idle{60000};
    std::uint64_t memoryBytes = std::uint64_t(1) << 30;
};

// The worker's command line after its own name: the module's file, then the limits.
std::vector<std::string> ThumbnailWorkerArguments(const std::string& module, const ThumbnailWorkerLimits& limits);
// false when the command line is not one ThumbnailWorkerArguments writes.
bool ParseThumbnailWorkerArguments(int argc, const char* const* argv, std::string& module,
                                   ThumbnailWorkerLimits& limits);
