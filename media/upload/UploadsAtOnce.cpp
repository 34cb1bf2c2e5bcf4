/*
 * Keeps a process-wide count of live CUploadsAtOnce objects. The constructor raises it and the
 * destructor lowers it, and Many compares it with the CPU count.
 */
#include "media/upload/UploadsAtOnce.h"

#include <algorithm>
#include <atomic>
#include <thread>

namespace {

std::atomic<unsigned> g_nWriting{0};

} // namespace

CUploadsAtOnce::CUploadsAtOnce() { g_nWriting.fetch_add(1, std::memory_order_relaxed); }

CUploadsAtOnce::~CUploadsAtOnce() { g_nWriting.fetch_sub(1, std::memory_order_relaxed); }

bool CUploadsAtOnce::Many()
{
    static const unsigned cpus = std::max(1u, std::thread::hardware_concurrency());
    // hardware_concurrency may answer 0, so the count is held to at least 1. With 4 CPUs, 3
    // writers give 6 > 4, which is true; 2 writers give 4 > 4, which is false.
    return g_nWriting.load(std::memory_order_relaxed) * 2 > cpus;
}
