#pragma once
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>

// Limits the guessing of the pairing PIN, per peer address. After nWrongInARowLimit wrong PINs
// in a row from new devices of one address, new devices from that address are refused for a
// while: 30 seconds at the first lock-out, twice as long at each further one, at most 10
// minutes. A new device paired with the right PIN ends the address's run and starts the
// doubling again. Other addresses and known devices are never refused here.
class CPinAttemptGuard {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    static constexpr int nWrongInARowLimit = 5;
    static constexpr std::chrono::seconds FirstLockOut{30};
    static constexpr std::chrono::seconds LongestLockOut{600};

    static CPinAttemptGuard& Instance();

    // One PIN try of a new device from the address, decided in one step: false while the
    // address is locked (the try does not count); otherwise a wrong PIN is counted at once.
    bool TryPin(const std::string& address, bool pinMatches);
    // True while new devices from the address are refused.
    bool IsLocked(const std::string& address);
    void RecordRightPin(const std::string& address);
    // The time source; the steady clock unless a test sets another one.
    void SetClock(Clock clock);

private:
    struct Record {
        int m_nWrongInARow = 0;
        int m_nLockOuts = 0;
        std::chrono::steady_clock::time_point m_LockedUntil;
        std::chrono::steady_clock::time_point m_LastTry;
    };

    CPinAttemptGuard();
    // Forgets addresses that are not locked and have not tried for a while.
    void Prune(std::chrono::steady_clock::time_point now);

    std::mutex m_Mutex;
    Clock m_Clock;
    std::map<std::string, Record> m_mapRecords;
};
