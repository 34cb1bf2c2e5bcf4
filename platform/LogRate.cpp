/*
 * Limits log lines by a cause the caller chooses. A process-wide map guarded by its own mutex
 * holds, for each cause, when its last line was written and how many lines were dropped since.
 * LogData is called only after that mutex is released, and the next line written for a cause
 * reports how many were dropped.
 */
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

// Made once and never destroyed, as the log's own state: threads may still log while the
// process exits.
struct RateState {
    std::mutex mutex;
    std::map<std::string, CauseRecord> causes;
};

RateState& Rates()
{
    static RateState* const rates = new RateState;
    return *rates;
}

void Prune(std::map<std::string, CauseRecord>& causes, Clock::time_point now)
{
    for (auto it = causes.begin(); it != causes.end();) {
        if (now - it->second.lastWritten >= kForgetAfter)
            it = causes.erase(it);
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
        RateState& rates = Rates();
        std::lock_guard<std::mutex> lock(rates.mutex);
        auto found = rates.causes.find(cause);
        // A line within a second of the last written one for its cause is only counted. For
        // example, lines at 0.0 s, 0.4 s and 1.1 s write the first, drop the second, and write the
        // third ending with "(1 similar lines dropped)".
        if (found != rates.causes.end() && now - found->second.lastWritten < kInterval) {
            ++found->second.dropped;
            return;
        }
        if (found == rates.causes.end()) {
            // Pruning runs only when a new cause meets a table of at least kPruneAbove entries.
            // The table can therefore still grow past that size while all its causes are recent.
            if (rates.causes.size() >= kPruneAbove)
                Prune(rates.causes, now);
            found = rates.causes.emplace(cause, CauseRecord()).first;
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
