#pragma once
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

// What one PIN try of a new device came to. Every refusal but the address's lock is answered
// as a wrong PIN, so that a guesser cannot tell when the PIN was read.
enum PinTryOutcome {
    ePinTryRight,
    ePinTryWrong,
    // Refused: too many wrong PINs from the address.
    ePinTryAddressLocked,
    // Refused without comparing: the wrong PINs the PIN shown allows are spent.
    ePinTryPaused,
    // Refused without comparing: the address had its compared try of the PIN shown.
    ePinTryAddressTried,
    // Refused without comparing: the wrong PINs of the last 24 hours are spent.
    ePinTryPausedForDay,
};

// The wrong PINs that spent the budget of a PIN; none when it was not spent.
struct PinPause {
    int m_nWrongPins = 0;
    int m_nAddresses = 0;
};

// One of the addresses that tried a new device's PIN.
struct PinTriedAddress {
    std::string m_strAddress;
    // The name the device of its last try gave, cut to nDeviceNameShown bytes; may be empty.
    std::string m_strDevice;
    // Seconds until the address may pair new devices again; 0 when it is not locked.
    long m_nLockedSeconds = 0;
    // True when its try of the PIN in force is spent (it has to wait for the next read).
    bool m_bTriedPin = false;
    // Its tries since the PIN in force was read, and how many of them were compared.
    int m_nTries = 0;
    int m_nCompared = 0;
};

// What holds for a PIN the page shows.
struct PinState {
    // False when it is not the PIN in force: another read or a restart of the service replaced it.
    bool m_bCurrent = false;
    // Compared wrong PINs since the PIN in force was read, and their addresses.
    int m_nWrongPins = 0;
    std::vector<std::string> m_vecWrongAddresses;
    // True when those spent the PIN's budget.
    bool m_bPaused = false;
    // Seconds until the wrong PINs of the last 24 hours leave room again; 0 when they do.
    long m_nDayPauseSeconds = 0;
    // Every try since the PIN in force was read, the refused ones included.
    int m_nTries = 0;
    // The addresses that cannot pair now (locked, or their try of the PIN in force spent), the
    // locked first and the latest try first in each kind, at most nHeldShown of m_nHeld.
    std::vector<PinTriedAddress> m_vecHeld;
    int m_nHeld = 0;
    // The addresses that tried last while not locked, the latest first.
    std::vector<PinTriedAddress> m_vecLastTried;
};

// Limits the guessing of the pairing PIN of new devices; known devices never meet it.
// Per peer address: after nWrongInARowLimit wrong or refused tries in a row from new devices of
// one address, that address is refused for 30 seconds at the first lock-out, twice as long at
// each further one, at most 10 minutes; a new device paired with the right PIN ends the
// address's run and starts the doubling again. Per PIN read: an address has one compared try,
// and all addresses together nWrongPerPinLimit compared wrong PINs; later tries are refused
// uncompared until the next read. Per day: at most nWrongPerDayLimit wrong PINs are compared in
// any 24 hours, whatever the reads; beyond that every try is refused uncompared until the
// oldest of them is a day old. Tries refused uncompared count towards the address's run; tries
// refused for the address's lock do not. With a file to keep them in, the times of the day's
// compared wrong PINs outlast a restart. One mutex guards all; it is taken by every public
// member but the constants.
class CPinAttemptGuard {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    static constexpr int nWrongInARowLimit = 5;
    static constexpr std::chrono::seconds FirstLockOut{30};
    static constexpr std::chrono::seconds LongestLockOut{600};
    static constexpr int nWrongPerPinLimit = 5;
    // Of the 9000 PINs, 89 wrong ones keep a guesser's chance in any 24 hours under 1%.
    static constexpr int nWrongPerDayLimit = 89;
    static constexpr std::chrono::hours Day{24};
    // How many of the addresses that tried last, their lock aside, a state names: enough for
    // a host's few addresses and the owner's.
    static constexpr size_t nLastTriedShown = 32;
    // How many of the addresses that cannot pair now a state names; the rest are counted.
    static constexpr size_t nHeldShown = 64;
    static constexpr size_t nDeviceNameShown = 64;

    static CPinAttemptGuard& Instance();

    // One PIN try of a new device named device from the address, decided and counted in one
    // step under the guard's lock; matches compares the PIN and is called only when the try is
    // not refused. The try that spends the PIN's budget, and the one that spends the day's,
    // write one line. A compared wrong PIN rewrites the file of the day's (waits on the disk;
    // a failed write logs one line and changes no answer).
    PinTryOutcome TryPin(const std::string& address, const std::string& device, const std::function<bool()>& matches);
    // At start: the day's compared wrong PINs become those kept in path (times in seconds since
    // 1970, one a line), and later ones are kept there. A missing or damaged file counts as none
    // and writes one line. Waits on the disk.
    void KeepWrongPinsIn(const std::string& path);
    // A new PIN was read: its budget starts whole. Answers the pause that the PIN before was
    // in; writes one line when wrong PINs were compared for that PIN.
    PinPause StartPinBudget();
    // The state of the PIN read last (m_bCurrent aside, which the caller knows).
    PinState StateOfPin();
    // True while new devices from the address are refused for the address's own tries.
    bool IsLocked(const std::string& address);
    void RecordRightPin(const std::string& address);
    // The time source; the steady clock unless a test sets another one.
    void SetClock(Clock clock);

private:
    struct Record {
        std::string m_strDevice;
        int m_nTriesForPin = 0;
        int m_nComparedForPin = 0;
        int m_nWrongInARow = 0;
        int m_nLockOuts = 0;
        std::chrono::steady_clock::time_point m_LockedUntil;
        std::chrono::steady_clock::time_point m_LastTry;
        // Orders the addresses by their last try where the clock does not tell them apart.
        unsigned long long m_nLastTrySerial = 0;
    };

    CPinAttemptGuard();
    // Why a try that the address's lock lets through is refused uncompared; ePinTryRight when
    // it is compared. Expects the lock held.
    PinTryOutcome Refusal(const std::string& address, std::chrono::steady_clock::time_point now);
    // Counts a wrong or refused try of the address and locks the address after a run of them.
    void CountWrongFromAddress(const std::string& address, Record& record, std::chrono::steady_clock::time_point now);
    // Counts a wrong PIN against the PIN read last and pauses pairing when it spent the budget.
    void CountWrongForPin(const std::string& address);
    // Counts a wrong PIN against the day and pauses pairing when it spent the day's.
    void CountWrongForDay(std::chrono::steady_clock::time_point now);
    // Forgets the day's wrong PINs that are a day old.
    void ForgetOldWrongPins(std::chrono::steady_clock::time_point now);
    void RememberTried(const std::string& address);
    PinTriedAddress Tried(const std::string& address, std::chrono::steady_clock::time_point now) const;
    bool CannotPair(const std::string& address, std::chrono::steady_clock::time_point now) const;
    // Writes the day's wrong PINs to the file they are kept in; one line when that fails.
    void SaveWrongPins();
    // Forgets addresses that are not locked and have not tried for a while.
    void Prune(std::chrono::steady_clock::time_point now);

    std::mutex m_Mutex;
    Clock m_Clock;
    std::map<std::string, Record> m_mapRecords;
    // The wrong PINs against the PIN read last, and the addresses they came from.
    int m_nWrongForPin = 0;
    std::set<std::string> m_setWrongAddresses;
    // When each wrong PIN of the last 24 hours was compared, the oldest first.
    std::deque<std::chrono::steady_clock::time_point> m_dequeWrongOfDay;
    // The addresses that tried last while not locked, the latest first, at most nLastTriedShown.
    std::deque<std::string> m_dequeLastTried;
    // Every try since the PIN read last; the file of the day's wrong PINs, empty for none.
    int m_nTriesForPin = 0;
    unsigned long long m_nTrySerial = 0;
    std::string m_strWrongPinsFile;
};
