#pragma once
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>

// What one PIN try of a new device may do.
enum PinTryOutcome {
    // The PIN's comparison decides.
    ePinTryAllowed,
    // A wrong PIN that used up the service's budget: a new PIN is to be drawn.
    ePinTrySpendsBudget,
    // Refused: too many wrong PINs from the address.
    ePinTryAddressLocked,
    // Refused: too many wrong PINs to the service from all addresses together.
    ePinTryServiceLocked,
};

// Limits the guessing of the pairing PIN of new devices; known devices never meet it.
// Per peer address: after nWrongInARowLimit wrong PINs in a row from new devices of one
// address, that address is refused for 30 seconds at the first lock-out, twice as long at each
// further one, at most 10 minutes; a new device paired with the right PIN ends the address's
// run and starts the doubling again. For the whole service: at most nServiceWrongPinLimit
// wrong PINs in any ServiceWindow from all addresses together; while that many fall within
// the last ServiceWindow every try is refused. Refused tries are not counted.
class CPinAttemptGuard {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    static constexpr int nWrongInARowLimit = 5;
    static constexpr std::chrono::seconds FirstLockOut{30};
    static constexpr std::chrono::seconds LongestLockOut{600};
    static constexpr int nServiceWrongPinLimit = 5;
    static constexpr std::chrono::seconds ServiceWindow{600};

    static CPinAttemptGuard& Instance();

    // One PIN try of a new device from the address, decided and counted in one step under the
    // guard's lock. The try that uses up the service's budget writes one line, at most one
    // per ServiceWindow, with the wrong PINs counted and the addresses they came from.
    PinTryOutcome TryPin(const std::string& address, bool pinMatches);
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
    struct WrongPin {
        std::chrono::steady_clock::time_point m_When;
        std::string m_strAddress;
    };

    CPinAttemptGuard();
    // Counts a wrong PIN of the address and locks the address after a run of them.
    void CountWrongFromAddress(const std::string& address, Record& record, std::chrono::steady_clock::time_point now);
    // Counts a wrong PIN for the service; true when it used up the budget.
    bool CountWrongForService(const std::string& address, std::chrono::steady_clock::time_point now);
    // Forgets addresses that are not locked and have not tried for a while.
    void Prune(std::chrono::steady_clock::time_point now);

    std::mutex m_Mutex;
    Clock m_Clock;
    std::map<std::string, Record> m_mapRecords;
    // The service's wrong PINs within the last ServiceWindow, oldest first.
    std::deque<WrongPin> m_WrongPins;
    bool m_bBudgetLogged = false;
    std::chrono::steady_clock::time_point m_LastBudgetLine;
};
