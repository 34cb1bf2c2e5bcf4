#include <chrono>
#include <map>
#include <mutex>

#include "platform/Log.h"

namespace {

using Clock = std::chrono::steady_clock;

const auto kInterval = std::chrono::seconds(1);
// Causes not seen for this long are forgotten once the table grows past kPruneAbove.
const auto kForgetAfter = std::chrono::seconds(10);
const size_t kPruneAbove = 1024;

struct CauseRecord {
    Clock::time_point lastWritten;
    unsigned long dropped = 0;
};

std::mutex g_RateMutex;
std::map<std::string, CauseRecord> g_mapCauses;

void Prune(Clock::time_point now)
{
    for (auto it = g_mapCauses.begin(); it != g_mapCauses.end();) {
        if (now - it->second.lastWritten >= kForgetAfter)
            it = g_mapCauses.erase(it);
        else
            ++it;
    }
}

} // namespace

void CKRLog::LogLimited(const std::string& cause, const std::string& message)
{
    const Clock::time_point now = Clock::now();
    unsigned long dropped = 0;
    {
        std::lock_guard<std::mutex> lock(g_RateMutex);
        auto found = g_mapCauses.find(cause);
        if (found != g_mapCauses.end() && now - found->second.lastWritten < kInterval) {
            ++found->second.dropped;
            return;
        }
        if (found == g_mapCauses.end()) {
            if (g_mapCauses.size() >= kPruneAbove)
                Prune(now);
            found = g_mapCauses.emplace(cause, CauseRecord()).first;
        }
        dropped = found->second.dropped;
        found->second.dropped = 0;
        found->second.lastWritten = now;
    }
    if (dropped == 0)
        LogData(message);
    else
        LogData(message + " (" + std::to_string(dropped) + " similar lines dropped)");
}
