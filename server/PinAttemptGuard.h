#pragma once
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>

// What one PIN try of a new device came to.
enum PinTryOutcome {
    ePinTryRight,
    ePinTryWrong,
    // Refused: too many wrong PINs from the address.
    ePinTryAddressLocked,
    // Refused without comparing: the wrong PINs the PIN shown allows are spent.
    ePinTryPaused,
};

// The wrong PINs that spent the budget of a PIN; none when it was not spent.
struct PinPause {
    int m_nWrongPins = 0;
    int m_nAddresses = 0;
};

// Limits the guessing of the pairing PIN of new devices; known devices never meet it.
// Per peer address: after nWrongInARowLimit wrong PINs in a row from new devices of one
// address, that address is refused for 30 seconds at the first lock-out, twice as long at each
// further one, at most 10 minutes; a new device paired with the right PIN ends the address's
// run and starts the doubling again. Per PIN: each PIN drawn allows nWrongPerPinLimit wrong
// PINs from all addresses together; then every try is refused, uncompared, until the next PIN
// is drawn. Refused tries are not counted.
class CPinAttemptGuard {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    static constexpr int nWrongInARowLimit = 5;
    static constexpr std::chrono::seconds FirstLockOut{30};
    static constexpr std::chrono::seconds LongestLockOut{600};
    static constexpr int nWrongPerPinLimit = 5;

    static CPinAttemptGuard& Instance();

    // One PIN try of a new device from the address, decided and counted in one step under the
    // guard's lock; matches compares the PIN and is called only when the try is not refused.
    // The try that spends the PIN's budget writes one line with the addresses of its wrong PINs.
    PinTryOutcome TryPin(const std::string& address, const std::function<bool()>& matches);
    // A new PIN was drawn: its budget starts whole. Answers the pause that the PIN before was in.
    PinPause StartPinBudget();
    // True while new devices from the address are refused for the address's own tries.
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
    // Counts a wrong PIN of the address and locks the address after a run of them.
    void CountWrongFromAddress(const std::string& address, Record& record, std::chrono::steady_clock::time_point now);
    // Counts a wrong PIN against the PIN drawn last and pauses pairing when it spent the budget.
    void CountWrongForPin(const std::string& address);
    // Forgets addresses that are not locked and have not tried for a while.
    void Prune(std::chrono::steady_clock::time_point now);

    std::mutex m_Mutex;
    Clock m_Clock;
    std::map<std::string, Record> m_mapRecords;
    // The wrong PINs against the PIN drawn last, and the addresses they came from.
    int m_nWrongForPin = 0;
    std::set<std::string> m_setWrongAddresses;
};
