#include "server/DiscoveryAnswerBudget.h"

#include <algorithm>

CDiscoveryAnswerBudget::CDiscoveryAnswerBudget() : m_InAll{nInAllAtOnce, Clock::time_point()} {}

void CDiscoveryAnswerBudget::Refill(Share& share, Clock::time_point now, double perSecond, double atOnce)
{
    const double seconds = std::chrono::duration<double>(now - share.filled).count();
    if (seconds > 0)
        share.answers = std::min(atOnce, share.answers + seconds * perSecond);
    share.filled = std::max(share.filled, now);
}

void CDiscoveryAnswerBudget::Forget(Clock::time_point now)
{
    for (auto it = m_mapAddresses.begin(); it != m_mapAddresses.end();) {
        Refill(it->second, now, nPerAddressPerSecond, nPerAddressAtOnce);
        if (it->second.answers >= nPerAddressAtOnce)
            it = m_mapAddresses.erase(it);
        else
            ++it;
    }
}

bool CDiscoveryAnswerBudget::Take(uint32_t address, Clock::time_point now)
{
    auto found = m_mapAddresses.find(address);
    if (found != m_mapAddresses.end()) {
        Refill(found->second, now, nPerAddressPerSecond, nPerAddressAtOnce);
        if (found->second.answers < 1)
            return false;
    }
    if (m_InAll.filled == Clock::time_point())
        m_InAll.filled = now;
    Refill(m_InAll, now, nInAllPerSecond, nInAllAtOnce);
    if (m_InAll.answers < 1)
        return false;
    // An address is held only once answered, and its share is whole again within a second of
    // its last answer: the answers in all bound how many are held after a forgetting.
    if (found == m_mapAddresses.end()) {
        if (m_mapAddresses.size() >= nMostAddresses)
            Forget(now);
        found = m_mapAddresses.emplace(address, Share{nPerAddressAtOnce, now}).first;
    }
    found->second.answers -= 1;
    m_InAll.answers -= 1;
    return true;
}
