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
// its threads, that it may spend on one small picture or one video, after which the system ends
// it (a larger picture may spend more: PictureCpu).
struct ThumbnailWorkerLimits {
    std::chrono::milliseconds request{30000};
    std::chrono::milliseconds idle{60000};
    std::uint64_t memoryBytes = std::uint64_t(1) << 30;
    std::chrono::seconds pictureCpu{6};
    std::chrono::seconds videoCpu{12};
};

// A picture is given one second of CPU time beyond limits.pictureCpu for this many pixels, counted
// once per scan with at least 10 scans: more than twice what a PNG of photo content or a JPEG
// decoded reduced needs on a machine whose every core is busy.
constexpr std::int64_t kPixelScansPerCpuSecond = 100000000;
constexpr int kLeastCountedScans = 10;

// The CPU time a picture of pixels (its header's) in scans may take: limits.pictureCpu, one
// second more per kPixelScansPerCpuSecond, and at most the request's time, after which the
// service ends the worker anyway.
std::chrono::seconds PictureCpu(const ThumbnailWorkerLimits& limits, std::int64_t pixels, int scans);

// The worker's command line after its own name: the module's file, then the limits.
std::vector<std::string> ThumbnailWorkerArguments(const std::string& module, const ThumbnailWorkerLimits& limits);
// false when the command line is not one ThumbnailWorkerArguments writes.
bool ParseThumbnailWorkerArguments(int argc, const char* const* argv, std::string& module,
                                   ThumbnailWorkerLimits& limits);

// Lets the process spend cpu more of CPU time from now (whole seconds, the part of a second it
// has begun counted as spent) before the system ends it with SIGXCPU; false when the limit
// cannot be set.
bool LimitCpuFromNow(std::chrono::seconds cpu);
