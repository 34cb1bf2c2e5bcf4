/*
 * Counts wrong logins per remote address in a map guarded by one mutex. MayTry is consulted before
 * a pair is checked, Failed and Succeeded record the outcome, and Prune keeps the map from growing
 * without bound.
 */
#include "web/LoginThrottle.h"

namespace {

const auto kTryInterval = std::chrono::seconds(1);
const auto kForgetAfter = std::chrono::minutes(10);
const size_t kPruneAbove = 1024;

} // namespace

bool CLoginThrottle::MayTry(const std::string& address, Clock::time_point now)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    std::map<std::string, Record>::iterator it = m_mapRecords.find(address);
    // Unknown addresses and those with fewer than nFreeFailures failures are never slowed.
    if (it == m_mapRecords.end() || it->second.failures < nFreeFailures)
        return true;
    // For example a try 0.4 seconds after the last one is refused and leaves lastTry unchanged, so
    // a steady stream of tries still gets one through per second.
    if (now - it->second.lastTry < kTryInterval)
        return false;
    it->second.lastTry = now;
    return true;
}

void CLoginThrottle::Failed(const std::string& address, Clock::time_point now)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    // Pruning runs only once the map holds kPruneAbove addresses, and drops those idle for ten
    // minutes or more.
    if (m_mapRecords.size() >= kPruneAbove)
        Prune(now);
    Record& record = m_mapRecords[address];
    ++record.failures;
    record.lastTry = now;
}

void CLoginThrottle::Succeeded(const std::string& address)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    // Erasing the record resets the count, so the next failure starts again from one.
    m_mapRecords.erase(address);
}

void CLoginThrottle::Clear()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_mapRecords.clear();
}

void CLoginThrottle::Prune(Clock::time_point now)
{
    for (std::map<std::string, Record>::iterator it = m_mapRecords.begin(); it != m_mapRecords.end();) {
        if (now - it->second.lastTry >= kForgetAfter)
            it = m_mapRecords.erase(it);
        else
            ++it;
    }
}
