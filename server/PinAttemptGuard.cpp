#include "server/PinAttemptGuard.h"

#include <algorithm>
#include <string>

#include "platform/Log.h"

constexpr std::chrono::seconds CPinAttemptGuard::FirstLockOut;
constexpr std::chrono::seconds CPinAttemptGuard::LongestLockOut;

CPinAttemptGuard& CPinAttemptGuard::Instance()
{
    static CPinAttemptGuard instance;
    return instance;
}

CPinAttemptGuard::CPinAttemptGuard()
    : m_Clock([] { return std::chrono::steady_clock::now(); }), m_nWrongInARow(0), m_nLockOuts(0)
{
}

bool CPinAttemptGuard::IsLocked()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Clock() < m_LockedUntil;
}

void CPinAttemptGuard::RecordWrongPin()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (++m_nWrongInARow < nWrongInARowLimit)
        return;
    m_nWrongInARow = 0;
    std::chrono::seconds lockOut = FirstLockOut;
    for (int i = 0; i < m_nLockOuts && lockOut < LongestLockOut; ++i)
        lockOut *= 2;
    lockOut = std::min(lockOut, LongestLockOut);
    ++m_nLockOuts;
    m_LockedUntil = m_Clock() + lockOut;
    CKRLog::LogData("Too many wrong PIN codes. Pairing of new devices is refused for " +
                    std::to_string(lockOut.count()) + " seconds");
}

void CPinAttemptGuard::RecordRightPin()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_nWrongInARow = 0;
    m_nLockOuts = 0;
}

void CPinAttemptGuard::SetClock(Clock clock)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Clock = std::move(clock);
}
