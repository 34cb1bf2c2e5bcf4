/*
 * Decides for each discovery request whether to answer. An address's toAddress bucket caps its
 * rate; its share is spent first and the common m_InAll bucket after it. Addresses live in a
 * bounded map, and idle ones are swept out only when the map is full.
 */
#include "server/DiscoveryAnswerBudget.h"

CDiscoveryAnswerBudget::CDiscoveryAnswerBudget() : m_InAll(nInAllPerSecond, nInAllAtOnce) {}

void CDiscoveryAnswerBudget::Forget(Clock::time_point now)
{
    // The sweep is rate-limited: the first call always runs, and later ones run at most once a
    // second.
    if (m_bForgotten && now - m_LastForgetting < std::chrono::seconds(1))
        return;
    m_bForgotten = true;
    m_LastForgetting = now;
    for (auto it = m_mapAddresses.begin(); it != m_mapAddresses.end();) {
        if (now - it->second.asked >= nHeldFor)
            it = m_mapAddresses.erase(it);
        else
            ++it;
    }
}

CDiscoveryAnswerBudget::Held* CDiscoveryAnswerBudget::Hold(uint32_t address, Clock::time_point now)
{
    auto found = m_mapAddresses.find(address);
    if (found != m_mapAddresses.end())
        return &found->second;
    if (m_mapAddresses.size() >= nMostAddresses)
        Forget(now);
    if (m_mapAddresses.size() >= nMostAddresses)
        return nullptr;
    return &m_mapAddresses[address];
}

bool CDiscoveryAnswerBudget::Take(uint32_t address, Clock::time_point now)
{
    Held* held = Hold(address, now);
    if (!held)
        return false;
    // The time is refreshed even when the answer is refused, so an address that keeps asking stays
    // held.
    held->asked = now;
    held->toAddress.Refill(now);
    if (held->toAddress.Left() < 1)
        return false;
    held->share.Refill(now);
    m_InAll.Refill(now);
    // The share pays before the common bound does; toAddress is charged as well, whichever bucket
    // pays.
    CRateBucket& from = held->share.Left() >= 1 ? held->share : m_InAll;
    if (from.Left() < 1)
        return false;
    from.Spend(1);
    held->toAddress.Spend(1);
    return true;
}
