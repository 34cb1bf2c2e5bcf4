/*
 * Builds a paired device's record with fixed defaults and turns date texts into its three dates;
 * the rest is plain field access.
 */
#include "media/devices/SyncDevice.h"

// A new device starts with a 300 by 500 display, notifications and browsing allowed, the computer
// as sync priority and all three dates unset.
CSyncDevice::CSyncDevice(const std::wstring& name, const std::string& mac)
    : m_wstrName(name),
      m_strMac(mac),
      m_nDisplayWidth(300),
      m_nDisplayHeight(500),
      m_bShouldBeNotified(true),
      m_bAllowBrowsing(true),
      m_DeviceType(static_cast<DeviceType>(1)),
      m_DeviceOS(static_cast<DeviceOS>(1)),
      m_SyncPriority(ePriorityComputer)
{
}

void CSyncDevice::SetLastSyncDate(const std::string& text)
{
    // The text is parsed by CSyncDate; the same holds for the authorisation and transfer setters
    // below.
    m_LastSyncDate.SetDate(text);
}

void CSyncDevice::SetLastAuthDate(const std::string& text)
{
    m_LastAuthDate.SetDate(text);
}

void CSyncDevice::SetLastTransferDate(const std::string& text)
{
    m_LastTransferDate.SetDate(text);
}

std::string CSyncDevice::GetLastSyncDateWeb() const
{
    return m_LastSyncDate.ToStr(CSyncDate::WebMask, false);
}

CSyncDate CSyncDevice::GetLastAuthDate() const
{
    return m_LastAuthDate;
}

CSyncDate CSyncDevice::GetLastTransferDate() const
{
    return m_LastTransferDate;
}

void CSyncDevice::SetDeviceDisplay(int width, int height)
{
    m_nDisplayWidth = width;
    m_nDisplayHeight = height;
}
