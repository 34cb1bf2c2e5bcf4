/*
 * Refills a bucket by the seconds since its last refill times its rate, never beyond its most.
 */
#include "platform/RateBucket.h"

#include <algorithm>

CRateBucket::CRateBucket(double perSecond, double most) : m_dPerSecond(perSecond), m_dMost(most), m_dLeft(most) {}

void CRateBucket::Refill(Clock::time_point now)
{
    // The first call only sets the start time, so the bucket begins full.
    if (!m_bStarted) {
        m_bStarted = true;
        m_Filled = now;
        return;
    }
    if (now <= m_Filled)
        return;
    const double seconds = std::chrono::duration<double>(now - m_Filled).count();
    m_dLeft = std::min(m_dMost, m_dLeft + seconds * m_dPerSecond);
    m_Filled = now;
}
