#include "server/PinAttemptGuard.h"

#include <algorithm>

#include "platform/Log.h"

constexpr std::chrono::seconds CPinAttemptGuard::FirstLockOut;
constexpr std::chrono::seconds CPinAttemptGuard::LongestLockOut;
constexpr std::chrono::hours CPinAttemptGuard::Day;

namespace {

const size_t kPruneAbove = 1024;
const auto kForgetAfter = std::chrono::minutes(30);

// Whole seconds from now until then, rounded up; 0 once it has passed.
long SecondsUntil(std::chrono::steady_clock::time_point then, std::chrono::steady_clock::time_point now)
{
    if (then <= now)
        return 0;
    return static_cast<long>(std::chrono::ceil<std::chrono::seconds>(then - now).count());
}

std::string Addresses(size_t count) { return std::to_string(count) + (count == 1 ? " address" : " addresses"); }

} // namespace

CPinAttemptGuard& CPinAttemptGuard::Instance()
{
    static CPinAttemptGuard instance;
    return instance;
}

CPinAttemptGuard::CPinAttemptGuard() : m_Clock([] { return std::chrono::steady_clock::now(); }) {}

PinTryOutcome CPinAttemptGuard::TryPin(const std::string& address, const std::function<bool()>& matches)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    const std::chrono::steady_clock::time_point now = m_Clock();
    if (m_mapRecords.size() >= kPruneAbove && m_mapRecords.find(address) == m_mapRecords.end())
        Prune(now);
    Record& record = m_mapRecords[address];
    if (now < record.m_LockedUntil)
        return ePinTryAddressLocked;
    RememberTried(address);
    record.m_LastTry = now;
    const PinTryOutcome refusal = Refusal(address, now);
    if (refusal != ePinTryRight) {
        CountWrongFromAddress(address, record, now);
        return refusal;
    }
    if (matches())
        return ePinTryRight;
    CountWrongFromAddress(address, record, now);
    CountWrongForPin(address);
    CountWrongForDay(now);
    return ePinTryWrong;
}

PinTryOutcome CPinAttemptGuard::Refusal(const std::string& address, std::chrono::steady_clock::time_point now)
{
    ForgetOldWrongPins(now);
    if (m_dequeWrongOfDay.size() >= static_cast<size_t>(nWrongPerDayLimit))
        return ePinTryPausedForDay;
    if (m_nWrongForPin >= nWrongPerPinLimit)
        return ePinTryPaused;
    if (m_setWrongAddresses.count(address))
        return ePinTryAddressTried;
    return ePinTryRight;
}

PinPause CPinAttemptGuard::StartPinBudget()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    PinPause pause;
    if (m_nWrongForPin >= nWrongPerPinLimit) {
        pause.m_nWrongPins = m_nWrongForPin;
        pause.m_nAddresses = static_cast<int>(m_setWrongAddresses.size());
    }
    if (m_nWrongForPin > 0)
        CKRLog::LogDecision("Wrong PIN codes compared for the PIN read before: " + std::to_string(m_nWrongForPin) +
                            ", from " + Addresses(m_setWrongAddresses.size()));
    m_nWrongForPin = 0;
    m_setWrongAddresses.clear();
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
    for (const std::string& address : m_dequeLastTried) {
        PinTriedAddress tried;
        tried.m_strAddress = address;
        const auto found = m_mapRecords.find(address);
        if (found != m_mapRecords.end())
            tried.m_nLockedSeconds = SecondsUntil(found->second.m_LockedUntil, now);
        tried.m_bTriedPin = m_setWrongAddresses.count(address) > 0;
        state.m_vecLastTried.push_back(tried);
    }
    return state;
}

void CPinAttemptGuard::CountWrongFromAddress(const std::string& address, Record& record,
                                             std::chrono::steady_clock::time_point now)
{
    if (++record.m_nWrongInARow < nWrongInARowLimit)
        return;
    record.m_nWrongInARow = 0;
    std::chrono::seconds lockOut = FirstLockOut;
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
    if (m_nWrongForPin < nWrongPerPinLimit)
        return;
    CKRLog::LogDecision("Too many wrong PIN codes: " + std::to_string(m_nWrongForPin) + " for the PIN shown, from " +
                        Addresses(m_setWrongAddresses.size()) +
                        ". Pairing of new devices is paused until the PIN is read again on the web page");
}

void CPinAttemptGuard::CountWrongForDay(std::chrono::steady_clock::time_point now)
{
    m_dequeWrongOfDay.push_back(now);
    if (m_dequeWrongOfDay.size() < static_cast<size_t>(nWrongPerDayLimit))
        return;
    CKRLog::LogDecision("Too many wrong PIN codes: " + std::to_string(nWrongPerDayLimit) +
                        " in 24 hours. Pairing of new devices is paused for " +
                        std::to_string(SecondsUntil(m_dequeWrongOfDay.front() + Day, now)) + " seconds");
}

void CPinAttemptGuard::ForgetOldWrongPins(std::chrono::steady_clock::time_point now)
{
    while (!m_dequeWrongOfDay.empty() && now - m_dequeWrongOfDay.front() >= Day)
        m_dequeWrongOfDay.pop_front();
}

void CPinAttemptGuard::RememberTried(const std::string& address)
{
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
    return found != m_mapRecords.end() && m_Clock() < found->second.m_LockedUntil;
}

void CPinAttemptGuard::RecordRightPin(const std::string& address)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_mapRecords.erase(address);
}

void CPinAttemptGuard::SetClock(Clock clock)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Clock = std::move(clock);
}

void CPinAttemptGuard::Prune(std::chrono::steady_clock::time_point now)
{
    for (auto it = m_mapRecords.begin(); it != m_mapRecords.end();) {
        if (now >= it->second.m_LockedUntil && now - it->second.m_LastTry >= kForgetAfter)
            it = m_mapRecords.erase(it);
        else
            ++it;
    }
}
