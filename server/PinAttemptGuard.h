#pragma once
#include <chrono>
#include <functional>
#include <mutex>

// Limits the guessing of the pairing PIN. After nWrongInARowLimit wrong PINs in a row from new
// devices, new devices are refused for a while: 30 seconds at the first lock-out, twice as long
// at each further one, at most 10 minutes. A new device paired with the right PIN ends the run
// and starts the doubling again. Known devices are never refused here.
class CPinAttemptGuard {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    static constexpr int nWrongInARowLimit = 5;
    static constexpr std::chrono::seconds FirstLockOut{30};
    static constexpr std::chrono::seconds LongestLockOut{600};

    static CPinAttemptGuard& Instance();

    // True while new devices are refused.
    bool IsLocked();
    void RecordWrongPin();
    void RecordRightPin();
    // The time source; the steady clock unless a test sets another one.
    void SetClock(Clock clock);

private:
    CPinAttemptGuard();

    std::mutex m_Mutex;
    Clock m_Clock;
    int m_nWrongInARow;
    int m_nLockOuts;
    std::chrono::steady_clock::time_point m_LockedUntil;
};
