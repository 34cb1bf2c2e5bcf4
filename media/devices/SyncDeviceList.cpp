/*
 * Keeps the devices currently listed, at most one per MAC address. Every method holds the list's
 * own lock for its whole run, so a check and the change after it cannot be split by another
 * thread.
 */
#include "media/devices/SyncDeviceList.h"

#include <algorithm>

#include "media/MediaStatus.h"

int CSyncDeviceList::AddDeviceToList(const CSyncDevice& device)
{
    // The duplicate check and the insertion share this lock, so two simultaneous adds of one MAC
    // leave exactly one entry.
    utils::CAutoLock lock(m_Mutex);
    const bool listed = std::any_of(m_listDevices.begin(), m_listDevices.end(),
                                    [&](const CSyncDevice& d) { return d.m_strMac == device.m_strMac; });
    if (listed)
        return MediaStatus::eDevicePending;
    m_listDevices.push_back(device);
    return MediaStatus::eOK;
}

void CSyncDeviceList::RemoveDeviceFromList(const CSyncDevice& device)
{
    utils::CAutoLock lock(m_Mutex);
    const auto it = std::find_if(m_listDevices.begin(), m_listDevices.end(),
                                 [&](const CSyncDevice& d) { return d.m_strMac == device.m_strMac; });
    if (it != m_listDevices.end())
        m_listDevices.erase(it);
}

bool CSyncDeviceList::IsEmpty()
{
    utils::CAutoLock lock(m_Mutex);
    return m_listDevices.empty();
}

bool CSyncDeviceList::Contains(const std::string& mac)
{
    utils::CAutoLock lock(m_Mutex);
    for (const CSyncDevice& device : m_listDevices)
        if (device.m_strMac == mac)
            return true;
    return false;
}

std::vector<std::wstring> CSyncDeviceList::ListNames()
{
    utils::CAutoLock lock(m_Mutex);
    std::vector<std::wstring> names;
    names.reserve(m_listDevices.size());
    // Names are copied out under the lock, so the caller walks them without holding it, and later
    // changes to the list leave the returned vector as it is.
    for (const auto& device : m_listDevices)
        names.push_back(device.m_wstrName);
    return names;
}
