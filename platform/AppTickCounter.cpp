/*
 * Records the wall-clock second of the first Initialize call. GetTickCount then measures
 * milliseconds from that second with gettimeofday.
 */
#include "platform/AppTickCounter.h"

#include <sys/time.h>

bool CAppTickCounter::m_bInitialized = false;
int32_t CAppTickCounter::m_nStartSecond = 0;

void CAppTickCounter::Initialize()
{
    // Later calls keep the first start second, so every tick count shares one origin.
    if (m_bInitialized)
        return;
    struct timeval now;
    gettimeofday(&now, nullptr);
    m_nStartSecond = static_cast<int32_t>(now.tv_sec);
    m_bInitialized = true;
}

int32_t CAppTickCounter::GetTickCount()
{
    if (!m_bInitialized)
        return 0;
    struct timeval now;
    gettimeofday(&now, nullptr);
    // 32-bit arithmetic, wrapping as unsigned to stay defined.
    uint32_t seconds = static_cast<uint32_t>(static_cast<int32_t>(now.tv_sec)) - static_cast<uint32_t>(m_nStartSecond);
    // With a start second of 1000 and a time of 1002.345 s, 2 seconds give 2000 plus 345 ms, so
    // 2345; the unsigned product wraps modulo 2^32 before the cast.
    return static_cast<int32_t>(seconds * 1000u + static_cast<uint32_t>(now.tv_usec / 1000));
}
