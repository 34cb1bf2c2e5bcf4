/*
 * Limits PIN tries for pairing new devices at three levels. Per address, a lock-out follows
 * nWrongInARowLimit wrong tries in a row and doubles with each repeat up to LongestLockOut. Per
 * PIN shown, pairing pauses once nWrongPerPinLimit wrong PINs have been compared, until
 * StartPinBudget clears it. Per day, pairing pauses once nWrongPerDayLimit wrong PINs fall within
 * 24 hours. TryPin works under one mutex: first the address lock-out, then Refusal's day, PIN and
 * already-tried checks, and matches is called only when none of these refuses. The day's wrong
 * times are steady-clock points, saved to a file as wall-clock seconds and read back by
 * KeepWrongPinsIn.
 */
#include "server/PinAttemptGuard.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/AtomicFile.h"
#include "platform/Log.h"

// Out-of-line definitions are needed before C++17 because the constants are odr-used, for example
// when std::min takes LongestLockOut by reference.
constexpr std::chrono::seconds CPinAttemptGuard::FirstLockOut;
constexpr std::chrono::seconds CPinAttemptGuard::LongestLockOut;
constexpr std::chrono::hours CPinAttemptGuard::Day;

namespace {

// Pruning is tried only when the map holds at least this many records and a new address is about
// to be added.
const size_t kPruneAbove = 1024;
// A record is dropped only after this long without a try and with no lock-out running.
const auto kForgetAfter = std::chrono::minutes(30);

// Whole seconds from now until then, rounded up; 0 once it has passed.
long SecondsUntil(std::chrono::steady_clock::time_point then, std::chrono::steady_clock::time_point now)
{
    if (then <= now)
        return 0;
    // Rounded up, so 1.2 s left reads as 2 and a running lock-out never reads as 0.
    return static_cast<long>(std::chrono::ceil<std::chrono::seconds>(then - now).count());
}

std::string Addresses(size_t count) { return std::to_string(count) + (count == 1 ? " address" : " addresses"); }

// The UTF-8 text cut to at most nDeviceNameShown bytes, never inside a character.
std::string Shortened(const std::string& text)
{
    size_t end = std::min(text.size(), CPinAttemptGuard::nDeviceNameShown);
    // The cut backs up over continuation bytes (10xxxxxx) to the start of a character. If the
    // limit falls on the second byte of a two-byte character, the cut is made before that
    // character.
    while (end < text.size() && end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end);
}

// A time of the steady clock now read as now, in whole seconds since 1970, and back.
long long WallSeconds(std::chrono::steady_clock::time_point then, std::chrono::steady_clock::time_point now)
{
    // The steady age is subtracted from the wall clock now; a point 90 s old maps to the system
    // time 90 s ago.
    const auto wall = std::chrono::system_clock::now() - (now - then);
    return std::chrono::duration_cast<std::chrono::seconds>(wall.time_since_epoch()).count();
}

std::chrono::steady_clock::time_point SteadyTime(long long seconds, std::chrono::steady_clock::time_point now)
{
    const auto wall = std::chrono::system_clock::time_point(std::chrono::seconds(seconds));
    const auto age = std::chrono::system_clock::now() - wall;
    // The inverse: a wall time 3600 s in the past maps to the steady point 3600 s before now.
    return now - std::chrono::duration_cast<std::chrono::steady_clock::duration>(age);
}

// The times of the text, one a line, oldest first; false when a line is not a number or they
// are more than limit or out of order.
bool ParseWrongPins(const std::string& text, size_t limit, std::vector<long long>& times)
{
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // Lines have at most 18 digits, which always fit a long long, so stoll cannot overflow.
        // Empty lines and any sign or space are refused.
        if (line.empty() || line.size() > 18 || line.find_first_not_of("0123456789") != std::string::npos)
            return false;
        const long long time = std::stoll(line);
        // Reaching limit before another line refuses the file, so at most limit times are
        // accepted.
        if ((!times.empty() && time < times.back()) || times.size() == limit)
            return false;
        times.push_back(time);
    }
    // A last line without its newline, as a file cut short would have, makes the whole text
    // refused.
    return text.empty() || text.back() == '\n';
}

} // namespace

CPinAttemptGuard& CPinAttemptGuard::Instance()
{
    // A function-local static is created once, even when first called from several threads.
    static CPinAttemptGuard instance;
    return instance;
}

// The steady clock is the default; SetClock can replace it.
CPinAttemptGuard::CPinAttemptGuard() : m_Clock([] { return std::chrono::steady_clock::now(); }) {}

PinTryOutcome CPinAttemptGuard::TryPin(const std::string& address, const std::string& device,
                                       const std::function<bool()>& matches)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    const std::chrono::steady_clock::time_point now = m_Clock();
    // Pruning runs only when a new record would be added to an already large map, keeping its size
    // bounded.
    if (m_mapRecords.size() >= kPruneAbove && m_mapRecords.find(address) == m_mapRecords.end())
        Prune(now);
    // operator[] creates an empty record for an address seen for the first time.
    Record& record = m_mapRecords[address];
    // Tries are counted and stamped even for locked addresses, so StateOfPin shows them.
    ++m_nTriesForPin;
    ++record.m_nTriesForPin;
    record.m_LastTry = now;
    // The serial orders tries that share a clock reading; StateOfPin sorts on it.
    record.m_nLastTrySerial = ++m_nTrySerial;
    if (!device.empty())
        record.m_strDevice = Shortened(device);
    // A locked address neither enters the last-tried list nor raises any wrong count.
    if (now < record.m_LockedUntil)
        return ePinTryAddressLocked;
    RememberTried(address);
    // ePinTryRight from Refusal means only that no rule refused the try.
    const PinTryOutcome refusal = Refusal(address, now);
    if (refusal != ePinTryRight) {
        // A refused try counts toward this address's lock-out but not toward the PIN or day
        // counts, and nothing is saved.
        CountWrongFromAddress(address, record, now);
        return refusal;
    }
    // m_nComparedForPin counts only the tries that reached matches.
    ++record.m_nComparedForPin;
    if (matches())
        return ePinTryRight;
    CountWrongFromAddress(address, record, now);
    CountWrongForPin(address);
    CountWrongForDay(now);
    // The day's times are saved after every wrong PIN, so a restart keeps the count.
    SaveWrongPins();
    return ePinTryWrong;
}

PinTryOutcome CPinAttemptGuard::Refusal(const std::string& address, std::chrono::steady_clock::time_point now)
{
    ForgetOldWrongPins(now);
    // The day pause is checked before the PIN pause, so it is the one reported when both apply.
    if (m_dequeWrongOfDay.size() >= static_cast<size_t>(nWrongPerDayLimit))
        return ePinTryPausedForDay;
    if (m_nWrongForPin >= nWrongPerPinLimit)
        return ePinTryPaused;
    // An address that already sent a wrong PIN for this PIN may not try again until
    // StartPinBudget.
    if (m_setWrongAddresses.count(address))
        return ePinTryAddressTried;
    return ePinTryRight;
}

PinPause CPinAttemptGuard::StartPinBudget()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    PinPause pause;
    // The pause is reported only when the PIN limit had been reached; otherwise it stays default.
    if (m_nWrongForPin >= nWrongPerPinLimit) {
        pause.m_nWrongPins = m_nWrongForPin;
        pause.m_nAddresses = static_cast<int>(m_setWrongAddresses.size());
    }
    if (m_nWrongForPin > 0)
        CKRLog::LogDecision("Wrong PIN codes compared for the PIN read before: " + std::to_string(m_nWrongForPin) +
                            ", from " + Addresses(m_setWrongAddresses.size()));
    // Everything counted per PIN is reset, while lock-outs, wrong-in-a-row counts and the day's
    // times remain.
    m_nWrongForPin = 0;
    m_setWrongAddresses.clear();
    m_nTriesForPin = 0;
    for (auto& entry : m_mapRecords) {
        entry.second.m_nTriesForPin = 0;
        entry.second.m_nComparedForPin = 0;
    }
    return pause;
}

PinState CPinAttemptGuard::StateOfPin()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    const std::chrono::steady_clock::time_point now = m_Clock();
    ForgetOldWrongPins(now);
    PinState state;
    state.m_nWrongPins = m_nWrongForPin;
    state.m_vecWrongAddresses.assign(m_setWrongAddresses.begin(), m_setWrongAddresses.end());
    state.m_bPaused = m_nWrongForPin >= nWrongPerPinLimit;
    if (m_dequeWrongOfDay.size() >= static_cast<size_t>(nWrongPerDayLimit))
        state.m_nDayPauseSeconds = std::max(1L, SecondsUntil(m_dequeWrongOfDay.front() + Day, now));
    state.m_nTries = m_nTriesForPin;
    // The locked first, as they cannot pair even with a new PIN; the latest try first in each.
    std::vector<std::pair<std::pair<bool, unsigned long long>, std::string>> held;
    for (const auto& entry : m_mapRecords)
        if (CannotPair(entry.first, now))
            held.push_back({{now < entry.second.m_LockedUntil, entry.second.m_nLastTrySerial}, entry.first});
    // Addresses in the wrong set that no longer have a record, after RecordRightPin or Prune, get
    // serial 0 and sort last.
    for (const std::string& address : m_setWrongAddresses)
        if (m_mapRecords.find(address) == m_mapRecords.end())
            held.push_back({{false, 0}, address});
    std::sort(held.begin(), held.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    state.m_nHeld = static_cast<int>(held.size());
    // m_nHeld keeps the full count, while only the first nHeldShown are described.
    for (size_t i = 0; i < held.size() && i < nHeldShown; ++i)
        state.m_vecHeld.push_back(Tried(held[i].second, now));
    for (const std::string& address : m_dequeLastTried)
        state.m_vecLastTried.push_back(Tried(address, now));
    return state;
}

bool CPinAttemptGuard::CannotPair(const std::string& address, std::chrono::steady_clock::time_point now) const
{
    if (m_setWrongAddresses.count(address))
        return true;
    const auto found = m_mapRecords.find(address);
    return found != m_mapRecords.end() && now < found->second.m_LockedUntil;
}

PinTriedAddress CPinAttemptGuard::Tried(const std::string& address, std::chrono::steady_clock::time_point now) const
{
    PinTriedAddress tried;
    tried.m_strAddress = address;
    const auto found = m_mapRecords.find(address);
    if (found != m_mapRecords.end()) {
        tried.m_strDevice = found->second.m_strDevice;
        tried.m_nLockedSeconds = SecondsUntil(found->second.m_LockedUntil, now);
        tried.m_nTries = found->second.m_nTriesForPin;
        tried.m_nCompared = found->second.m_nComparedForPin;
    }
    tried.m_bTriedPin = m_setWrongAddresses.count(address) > 0;
    return tried;
}

void CPinAttemptGuard::KeepWrongPinsIn(const std::string& path)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_strWrongPinsFile = path;
    // The day's times are cleared first, so a missing or damaged file leaves none counted.
    m_dequeWrongOfDay.clear();
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        CKRLog::LogData("No wrong PIN codes of the last 24 hours are kept in " + path + ": none are counted");
        return;
    }
    std::ostringstream text;
    text << file.rdbuf();
    std::vector<long long> times;
    if (!file.good() || !ParseWrongPins(text.str(), nWrongPerDayLimit, times)) {
        CKRLog::LogData("The wrong PIN codes of the last 24 hours kept in " + path + " are damaged: none are counted");
        return;
    }
    const std::chrono::steady_clock::time_point now = m_Clock();
    // A time to come, after the wall clock was set back, counts from now: the bound holds.
    const long long wallNow = WallSeconds(now, now);
    for (long long time : times)
        m_dequeWrongOfDay.push_back(SteadyTime(std::min(time, wallNow), now));
    // Times already 24 hours old are dropped right after reading.
    ForgetOldWrongPins(now);
    if (!m_dequeWrongOfDay.empty())
        CKRLog::LogData("Wrong PIN codes of the last 24 hours read from " + path + ": " +
                        std::to_string(m_dequeWrongOfDay.size()));
}

void CPinAttemptGuard::SaveWrongPins()
{
    // Without a file set by KeepWrongPinsIn, the day's times live only in memory.
    if (m_strWrongPinsFile.empty())
        return;
    const std::chrono::steady_clock::time_point now = m_Clock();
    std::string text;
    for (const auto& time : m_dequeWrongOfDay)
        text += std::to_string(WallSeconds(time, now)) + "\n";
    // A non-zero result is an errno value, shown through strerror and logged at most at a limited
    // rate.
    const int error = ReplaceFileAtomically(m_strWrongPinsFile, text);
    if (error != 0)
        CKRLog::LogLimited("wrong pins not kept", "The wrong PIN codes of the last 24 hours can't be kept in " +
                                                       m_strWrongPinsFile + ": " + std::strerror(error));
}

void CPinAttemptGuard::CountWrongFromAddress(const std::string& address, Record& record,
                                             std::chrono::steady_clock::time_point now)
{
    // The lock-out comes on the wrong try that brings the run to nWrongInARowLimit, and the run
    // then starts again from zero.
    if (++record.m_nWrongInARow < nWrongInARowLimit)
        return;
    record.m_nWrongInARow = 0;
    std::chrono::seconds lockOut = FirstLockOut;
    // The lock-out is FirstLockOut doubled once per earlier lock-out; the third (m_nLockOuts 2)
    // gets four times FirstLockOut. The loop stops once LongestLockOut is reached, so many
    // lock-outs cannot overflow, and min caps the last doubling.
    for (int i = 0; i < record.m_nLockOuts && lockOut < LongestLockOut; ++i)
        lockOut *= 2;
    lockOut = std::min(lockOut, LongestLockOut);
    ++record.m_nLockOuts;
    record.m_LockedUntil = now + lockOut;
    CKRLog::LogDecision("Too many wrong PIN codes from " + address + ". Pairing of new devices from there is refused for " +
                        std::to_string(lockOut.count()) + " seconds");
}

void CPinAttemptGuard::CountWrongForPin(const std::string& address)
{
    ++m_nWrongForPin;
    m_setWrongAddresses.insert(address);
    // The pause is logged on every wrong PIN at or above the limit, not just the first.
    if (m_nWrongForPin < nWrongPerPinLimit)
        return;
    CKRLog::LogDecision("Too many wrong PIN codes: " + std::to_string(m_nWrongForPin) + " for the PIN shown, from " +
                        Addresses(m_setWrongAddresses.size()) +
                        ". Pairing of new devices is paused until the PIN is read again on the web page");
}

void CPinAttemptGuard::CountWrongForDay(std::chrono::steady_clock::time_point now)
{
    m_dequeWrongOfDay.push_back(now);
    // The pause lasts until the oldest of the day's times is 24 hours old.
    if (m_dequeWrongOfDay.size() < static_cast<size_t>(nWrongPerDayLimit))
        return;
    CKRLog::LogDecision("Too many wrong PIN codes: " + std::to_string(nWrongPerDayLimit) +
                        " in 24 hours. Pairing of new devices is paused for " +
                        std::to_string(SecondsUntil(m_dequeWrongOfDay.front() + Day, now)) + " seconds");
}

void CPinAttemptGuard::ForgetOldWrongPins(std::chrono::steady_clock::time_point now)
{
    // A time exactly 24 hours old is already dropped, matching the >= limit checks.
    while (!m_dequeWrongOfDay.empty() && now - m_dequeWrongOfDay.front() >= Day)
        m_dequeWrongOfDay.pop_front();
}

void CPinAttemptGuard::RememberTried(const std::string& address)
{
    // An address tried again moves to the front, so the list holds distinct addresses, most recent
    // first, capped at nLastTriedShown.
    const auto found = std::find(m_dequeLastTried.begin(), m_dequeLastTried.end(), address);
    if (found != m_dequeLastTried.end())
        m_dequeLastTried.erase(found);
    m_dequeLastTried.push_front(address);
    if (m_dequeLastTried.size() > nLastTriedShown)
        m_dequeLastTried.pop_back();
}

bool CPinAttemptGuard::IsLocked(const std::string& address)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    const auto found = m_mapRecords.find(address);
    // find, unlike operator[], adds no record for an address never seen.
    return found != m_mapRecords.end() && m_Clock() < found->second.m_LockedUntil;
}

void CPinAttemptGuard::RecordRightPin(const std::string& address)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    // A right PIN erases the address's lock-out history and wrong-in-a-row count. It stays in the
    // wrong set and the last-tried list.
    m_mapRecords.erase(address);
}

void CPinAttemptGuard::SetClock(Clock clock)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    // The clock is swapped under the mutex, so no check reads it halfway.
    m_Clock = std::move(clock);
}

void CPinAttemptGuard::Prune(std::chrono::steady_clock::time_point now)
{
    for (auto it = m_mapRecords.begin(); it != m_mapRecords.end();) {
        // Records still locked, or tried within kForgetAfter, are kept whatever the map size.
        if (now >= it->second.m_LockedUntil && now - it->second.m_LastTry >= kForgetAfter)
            it = m_mapRecords.erase(it);
        else
            ++it;
    }
}
