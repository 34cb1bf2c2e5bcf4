#include "server/PinAttemptGuard.h"

#include <algorithm>
#include <set>

#include "platform/Log.h"

constexpr std::chrono::seconds CPinAttemptGuard::FirstLockOut;
constexpr std::chrono::seconds CPinAttemptGuard::LongestLockOut;
constexpr std::chrono::seconds CPinAttemptGuard::ServiceWindow;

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

PinTryOutcome CPinAttemptGuard::TryPin(const std::string& address, bool pinMatches)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    const std::chrono::steady_clock::time_point now = m_Clock();
    while (!m_WrongPins.empty() && now - m_WrongPins.front().m_When >= ServiceWindow)
        m_WrongPins.pop_front();
    if (static_cast<int>(m_WrongPins.size()) >= nServiceWrongPinLimit)
        return ePinTryServiceLocked;
    if (m_mapRecords.size() >= kPruneAbove && m_mapRecords.find(address) == m_mapRecords.end())
        Prune(now);
    Record& record = m_mapRecords[address];
    if (now < record.m_LockedUntil)
        return ePinTryAddressLocked;
    record.m_LastTry = now;
    if (pinMatches)
        return ePinTryAllowed;
    CountWrongFromAddress(address, record, now);
    return CountWrongForService(address, now) ? ePinTrySpendsBudget : ePinTryAllowed;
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
    CKRLog::LogData("Too many wrong PIN codes from " + address + ". Pairing of new devices from there is refused for " +
                    std::to_string(lockOut.count()) + " seconds");
}

bool CPinAttemptGuard::CountWrongForService(const std::string& address, std::chrono::steady_clock::time_point now)
{
    m_WrongPins.push_back({now, address});
    if (static_cast<int>(m_WrongPins.size()) < nServiceWrongPinLimit)
        return false;
    if (!m_bBudgetLogged || now - m_LastBudgetLine >= ServiceWindow) {
        std::set<std::string> addresses;
        for (const WrongPin& wrong : m_WrongPins)
            addresses.insert(wrong.m_strAddress);
        const auto refused =
            std::chrono::ceil<std::chrono::seconds>(m_WrongPins.front().m_When + ServiceWindow - now).count();
        CKRLog::LogData("Too many wrong PIN codes: " + std::to_string(m_WrongPins.size()) + " within " +
                        std::to_string(std::chrono::duration_cast<std::chrono::minutes>(ServiceWindow).count()) +
                        " minutes from " + std::to_string(addresses.size()) +
                        (addresses.size() == 1 ? " address" : " addresses") + ". Pairing of new devices is refused for " + std::to_string(refused) +
                        " seconds and a new PIN is drawn");
        m_bBudgetLogged = true;
        m_LastBudgetLine = now;
    }
    return true;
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
