/*
 * Keeps the server's name, its current pairing PIN and its installation id, each under its own
 * mutex. A new PIN is drawn digit by digit from the operating system's random source and starts a
 * fresh attempt budget in CPinAttemptGuard. Checks and tries compare against the stored PIN under
 * the same lock. The id comes from the settings and is replaced, and stored, only when it is no
 * UUID text.
 */
#include "media/devices/SettingsKeys.h"
#include "media/devices/SettingsManager.h"
#include "platform/KRSettings.h"
#include "platform/Log.h"
#include "server/OsRandom.h"
#include "server/ServiceCore.h"

namespace {

const std::string kServerIdValue = "ServerId";
const int kPinDigits = 4;

// A number below the bound (at most 10), uniformly, from the operating system's random source.
int DrawBelow(int bound)
{
    for (;;) {
        unsigned char byte = 0;
        GetOsRandomBytes(&byte, 1);
        // Rejection keeps the result uniform: for bound 9, 256 % 9 is 4, so bytes 252 to 255 are
        // drawn again and each result keeps 28 byte values.
        if (byte < 256 - 256 % bound)
            return byte % bound;
    }
}

} // namespace

std::wstring CServerCore::GetServerName()
{
    utils::CAutoLock lock(m_NameMutex);
    return m_wstrServerName;
}

int CServerCore::SetServerName(const std::wstring& name)
{
    utils::CAutoLock lock(m_NameMutex);
    // An unchanged name returns 0 without a settings write; otherwise the member changes first and
    // the settings write's status is returned.
    if (name == m_wstrServerName)
        return 0;
    m_wstrServerName = name;
    return CSettingsManager::SetServerName(name);
}

std::string CServerCore::FormatPinCode(const int draws[4])
{
    std::string pin;
    for (int i = 0; i < kPinDigits; ++i)
        pin += static_cast<char>('0' + (i == 0 && draws[i] == 0 ? 1 : draws[i]));
    return pin;
}

std::string CServerCore::UpdatePINCode(PinPause* ended)
{
    // The first digit from 1 to 9 alike, so that all 9000 PINs are equally likely: a first 0
    // written as 1 would make PINs beginning with 1 twice as likely as the others.
    int draws[kPinDigits];
    draws[0] = 1 + DrawBelow(9);
    for (int i = 1; i < kPinDigits; ++i)
        draws[i] = DrawBelow(10);
    const std::string pin = FormatPinCode(draws);
    utils::CAutoLock lock(m_PINMutex);
    m_strPIN = pin;
    // The budget starts under the same lock as the PIN change, so a try never meets the new PIN
    // with the old budget.
    const PinPause pause = CPinAttemptGuard::Instance().StartPinBudget();
    if (ended)
        *ended = pause;
    return pin;
}

bool CServerCore::CheckPINCode(const std::string& pin)
{
    utils::CAutoLock lock(m_PINMutex);
    return pin == m_strPIN;
}

PinState CServerCore::GetPinState(const std::string& pin)
{
    utils::CAutoLock lock(m_PINMutex);
    PinState state = CPinAttemptGuard::Instance().StateOfPin();
    state.m_bCurrent = pin == m_strPIN;
    return state;
}

PinTryOutcome CServerCore::TryPINCode(const std::string& address, const std::string& device, const std::string& pin)
{
    utils::CAutoLock lock(m_PINMutex);
    // The comparison goes to the guard as a callable; m_PINMutex is held throughout, so the PIN
    // cannot change during the try.
    return CPinAttemptGuard::Instance().TryPin(address, device, [&] { return pin == m_strPIN; });
}

std::string CServerCore::CurrentPINCode()
{
    utils::CAutoLock lock(m_PINMutex);
    return m_strPIN;
}

std::string CServerCore::GetServerID()
{
    std::lock_guard<std::mutex> lock(m_IdMutex);
    return m_strServerId;
}

// The installation's id: drawn once and kept in the settings.
void CServerCore::TakeServerId()
{
    std::string id = CKRSettings::GetStdString(kServerIdValue, g_Service, "");
    if (!IsUuidText(id)) {
        id = GenerateUuidText();
        // If storing fails, this run uses the new id but the next start draws another.
        if (!CKRSettings::SetStdString(kServerIdValue, g_Service, id))
            CKRLog::LogData("Failed to store the server id.");
    }
    std::lock_guard<std::mutex> lock(m_IdMutex);
    m_strServerId = id;
}
