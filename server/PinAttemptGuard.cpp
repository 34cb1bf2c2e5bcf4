#include "server/PinAttemptGuard.h"

#include <algorithm>

#include "platform/Log.h"

constexpr std::chrono::seconds CPinAttemptGuard::FirstLockOut;
constexpr std::chrono::seconds CPinAttemptGuard::LongestLockOut;

namespace {

const size_t kPruneAbove = 1024;
const auto kForgetAfter = std::chrono::minutes(30);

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
    if (m_nWrongForPin >= nWrongPerPinLimit)
        return ePinTryPaused;
    record.m_LastTry = now;
    if (matches())
        return ePinTryRight;
    CountWrongFromAddress(address, record, now);
    CountWrongForPin(address);
    return ePinTryWrong;
}

PinPause CPinAttemptGuard::StartPinBudget()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    PinPause pause;
    if (m_nWrongForPin >= nWrongPerPinLimit) {
        pause.m_nWrongPins = m_nWrongForPin;
        pause.m_nAddresses = static_cast<int>(m_setWrongAddresses.size());
    }
    m_nWrongForPin = 0;
    m_setWrongAddresses.clear();
    return pause;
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
    const size_t addresses = m_setWrongAddresses.size();
    CKRLog::LogDecision("Too many wrong PIN codes: " + std::to_string(m_nWrongForPin) + " for the PIN shown, from " +
                        std::to_string(addresses) + (addresses == 1 ? " address" : " addresses") +
                        ". Pairing of new devices is paused until the PIN is read again on the web page");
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
