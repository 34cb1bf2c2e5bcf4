/*
 * Keeps the paired devices' records in the settings file. Each record is a sub-namespace
 * "Devices/<child>" and is found by scanning the children for a matching DeviceMAC value. Plain
 * readers scan without the lock. Every write looks up the key and then writes under
 * g_RegistrySection, so the look-up and the write see the same record. AuthoriseDevice checks the
 * name, then renames a known record or creates a new one in a single transaction, checks the
 * storage folder and stamps the auth date. Transfer dates are held unsaved until a CLaterSave
 * callback or SavePendingDeviceDates writes them.
 */
#include <algorithm>
#include <list>

#include "media/store/FileSurveyor.h"
#include "media/MediaStatus.h"
#include "media/devices/SavesNames.h"
#include "media/devices/SettingsKeys.h"
#include "media/devices/SettingsManager.h"
#include "media/SharedConstants.h"
#include "media/store/StorageStatus.h"
#include "platform/KRSettings.h"
#include "platform/LaterSave.h"
#include "platform/Log.h"
#include "platform/utils.h"

namespace {

// Serialises every look-up-then-write on the device records, pairing above all, so that two
// devices cannot take one key or one name, and no write lands in a record being removed.
utils::CAutoSection g_RegistrySection;

// For example, a child "Device0" gives the record path "Devices/Device0".
std::string RecordPath(const std::string& child) { return STR_DEVICES_NS + child; }

int ReadInt(const std::string& name, const std::string& key, int def)
{
    // value starts at def, so the result is def unless GetInt writes to it.
    int value = def;
    CKRSettings::GetInt<int>(name, key, def, value);
    return value;
}

bool ReadBool(const std::string& name, const std::string& key)
{
    // A missing flag reads as true, matching the true that a new record is given for both flags.
    bool value = true;
    CKRSettings::GetBool(name, key, true, value);
    return value;
}

// The values that a record gives every reader of it.
void ReadCommonValues(const std::string& key, CSyncDevice& device)
{
    // Defaults when a value is absent: type and OS 1, display 300 by 500, sync date
    // strUnknownDate.
    device.m_DeviceType = static_cast<DeviceType>(ReadInt(STR_DEVICE_TYPE, key, 1));
    device.m_DeviceOS = static_cast<DeviceOS>(ReadInt(STR_DEVICE_OS, key, 1));
    device.SetLastSyncDate(CKRSettings::GetStdString(STR_SYNC_DATE, key, strUnknownDate));
    device.SetDeviceDisplay(ReadInt(STR_DISPLAY_WIDTH, key, 300), ReadInt(STR_DISPLAY_HEIGHT, key, 500));
    device.m_bShouldBeNotified = ReadBool(STR_SHOULD_BE_NOTIFIED, key);
    device.m_bAllowBrowsing = ReadBool(STR_ALLOW_BROWSING, key);
}

// The longest a received file's transfer date waits in memory before it is written.
constexpr unsigned int kDeviceDatesDelayMs = 3000;

// The callback scheduled by SaveLastTransferDateForDevice; it makes the same call as
// SavePendingDeviceDates.
void SaveDeviceDates() { CKRSettings::SavePending(); }

int SaveResult(bool saved) { return saved ? MediaStatus::eOK : MediaStatus::eSettingsNotSaved; }

} // namespace

std::string CSettingsManager::GenerateNSKey(const std::string& prefix, std::string nsPath)
{
    const std::list<std::string> children = CKRSettings::GetSubNameSpaces(nsPath);
    // Takes the lowest free index. With the children Device0 and Device2 it returns nsPath +
    // "Device1". The loop ends because the list of children is finite.
    for (unsigned long n = 0;; ++n) {
        const std::string name = prefix + std::to_string(n);
        if (std::find(children.begin(), children.end(), name) == children.end())
            return nsPath + name;
    }
}

std::string CSettingsManager::GetKeyForDeviceMAC(const std::string& mac)
{
    // A linear scan in which the first matching record wins. An empty result means no record, and
    // every caller tests for that.
    for (const std::string& child : CKRSettings::GetSubNameSpaces(STR_DEVICES_NS)) {
        const std::string key = RecordPath(child);
        if (CKRSettings::GetStdString(STR_DEVICE_MAC, key, "") == mac)
            return key;
    }
    return std::string();
}

CSyncDevice CSettingsManager::GetDeviceByMAC(const std::string& mac)
{
    const std::string key = GetKeyForDeviceMAC(mac);
    CSyncDevice device(wstrUnknownDevice, strUnknownMac);
    // The MAC given is kept even when no record exists; UnlinkDevice passes it back to
    // UnlinkDevice(mac).
    device.m_strMac = mac;
    // The name is read only for a known record; the other reads below run even when key is empty.
    if (!key.empty())
        device.m_wstrName = CKRSettings::GetWString(STR_DEVICE_NAME, key, wstrUnknownDevice);
    ReadCommonValues(key, device);
    device.SetLastTransferDate(CKRSettings::GetStdString(STR_TRANSFER_DATE, key, strUnknownDate));
    device.SetLastAuthDate(CKRSettings::GetStdString(STR_AUTH_DATE, key, strUnknownDate));
    device.m_SyncPriority = static_cast<SyncPriority>(ReadInt(STR_SYNC_PRIORITY, key, ePriorityComputer));
    return device;
}

std::vector<CSyncDevice*> CSettingsManager::GetDevicesInfo()
{
    std::vector<CSyncDevice*> devices;
    for (const std::string& child : CKRSettings::GetSubNameSpaces(STR_DEVICES_NS)) {
        const std::string key = RecordPath(child);
        // The caller owns each pointer.
        CSyncDevice* device = new CSyncDevice(wstrUnknownDevice, strUnknownMac);
        device->m_wstrName = CKRSettings::GetWString(STR_DEVICE_NAME, key, wstrUnknownDevice);
        device->m_strMac = CKRSettings::GetStdString(STR_DEVICE_MAC, key, strUnknownMac);
        ReadCommonValues(key, *device);
        device->m_SyncPriority = static_cast<SyncPriority>(ReadInt(STR_SYNC_PRIORITY, key, ePriorityComputer));
        devices.push_back(device);
    }
    return devices;
}

bool CSettingsManager::IsDeviceNameAvailable(const std::wstring& name, const std::string& mac)
{
    // An empty name or MAC is never available.
    if (name.empty() || mac.empty())
        return false;
    for (const std::string& child : CKRSettings::GetSubNameSpaces(STR_DEVICES_NS)) {
        const std::string key = RecordPath(child);
        // A name counts as taken only when another MAC holds it, so a device pairing again under
        // its own name passes.
        if (CKRSettings::GetWString(STR_DEVICE_NAME, key, L"") == name &&
            CKRSettings::GetStdString(STR_DEVICE_MAC, key, "") != mac)
            return false;
    }
    return true;
}

int CSettingsManager::SaveLastSyncDateForDevice(const std::string& mac, const std::string& date)
{
    utils::CAutoLock lock(g_RegistrySection);
    const std::string key = GetKeyForDeviceMAC(mac);
    if (key.empty())
        return MediaStatus::eSettingsNotSaved;
    // A finished sync drops the record's ResumeDownload sub-namespace before the sync date is
    // stored.
    CKRSettings::RemoveNameSpace(key + STR_DOWNLOADLIST_NS);
    return SaveResult(CKRSettings::SetStdString(STR_SYNC_DATE, key, date));
}

int CSettingsManager::SaveLastTransferDateForDevice(const std::string& mac, const std::string& date)
{
    utils::CAutoLock lock(g_RegistrySection);
    const std::string key = GetKeyForDeviceMAC(mac);
    if (key.empty())
        return MediaStatus::eSettingsNotSaved;
    // The date is set in memory only. The write is scheduled up to kDeviceDatesDelayMs (3000 ms)
    // later, so eOK comes back before the date reaches the file.
    if (!CKRSettings::SetStdStringUnsaved(STR_TRANSFER_DATE, key, date))
        return MediaStatus::eSettingsNotSaved;
    CLaterSave::Schedule(&SaveDeviceDates, kDeviceDatesDelayMs);
    return MediaStatus::eOK;
}

void CSettingsManager::SavePendingDeviceDates() { CKRSettings::SavePending(); }

int CSettingsManager::SetDeviceProperty(const std::string& mac, const std::string& property, const int& value)
{
    utils::CAutoLock lock(g_RegistrySection);
    const std::string key = GetKeyForDeviceMAC(mac);
    if (key.empty())
        return StorageStatus::eFailed;
    // Any property other than "Notify" sets AllowBrowsing, and any nonzero value means true.
    const std::string& name = property == "Notify" ? STR_SHOULD_BE_NOTIFIED : STR_ALLOW_BROWSING;
    return SaveResult(CKRSettings::SetBool(name, key, value != 0));
}

int CSettingsManager::UnlinkDevice(const std::string& mac)
{
    // The placeholder MAC is rejected before the lock is taken.
    if (mac == strUnknownMac)
        return StorageStatus::eInvalidDevice;
    utils::CAutoLock lock(g_RegistrySection);
    const std::string key = GetKeyForDeviceMAC(mac);
    if (key.empty())
        return StorageStatus::eFailed;
    // The record's removal is written by a single Commit, and its result is the answer.
    CKRSettings::StartTransaction();
    CKRSettings::RemoveNameSpace(key);
    return SaveResult(CKRSettings::Commit());
}

int CSettingsManager::GetSaves(const std::string& name, std::string& value, const std::string& mac)
{
    const std::string key = GetKeyForDeviceMAC(mac);
    if (key.empty())
        return MediaStatus::eSettingsNotSaved;
    const CSavesKey stored = SavesKeyFor(key, name);
    // Read without the lock; a missing value comes back as "" together with eOK.
    value = CKRSettings::GetStdString(stored.m_strName, stored.m_strPath, "");
    return MediaStatus::eOK;
}

int CSettingsManager::SetSaves(const std::string& name, const std::string& value, const std::string& mac)
{
    utils::CAutoLock lock(g_RegistrySection);
    const std::string key = GetKeyForDeviceMAC(mac);
    // Limits: a name of at most 255 bytes and a value of at most 64 KiB.
    if (key.empty() || name.size() > nMaxSavesNameBytes || value.size() > nMaxSavesValueBytes)
        return MediaStatus::eSettingsNotSaved;
    const CSavesKey stored = SavesKeyFor(key, name);
    std::vector<char> existing;
    // The count limit applies only to a name not yet stored. Overwriting an existing name still
    // succeeds when the record already holds 256 values.
    if (!CKRSettings::GetBinary(stored.m_strName, stored.m_strPath, existing) && CountSaves(key) >= nMaxSavesPerDevice)
        return MediaStatus::eSettingsNotSaved;
    return SaveResult(CKRSettings::SetStdString(stored.m_strName, stored.m_strPath, value));
}

int CSettingsManager::AuthoriseDevice(CSyncDevice& device, const bool& allowNew)
{
    // A device still carrying the placeholder name or MAC is never paired.
    if (device.m_wstrName == wstrUnknownDevice || device.m_strMac == strUnknownMac)
        return StorageStatus::eInvalidDevice;
    utils::CAutoLock lock(g_RegistrySection);
    // The name must be usable as a folder name and must not be held by another MAC.
    if (!CFileSurveyor::IsFolderName(device.m_wstrName) || !IsDeviceNameAvailable(device.m_wstrName, device.m_strMac))
        return StorageStatus::eDeviceNameTaken;

    bool saved = true;
    std::string key = GetKeyForDeviceMAC(device.m_strMac);
    if (!key.empty()) {
        const std::wstring stored = CKRSettings::GetWString(STR_DEVICE_NAME, key, L"");
        if (stored != device.m_wstrName) {
            // The folder is renamed first, and the stored name changes only if that succeeds. On
            // failure the device takes the stored name back, so the record and the folder keep
            // agreeing.
            if (CFileSurveyor::Instance().RenameDevice(stored, device.m_wstrName))
                saved = CKRSettings::SetWString(STR_DEVICE_NAME, key, device.m_wstrName);
            else
                device.m_wstrName = stored;
        }
        // For a known device, the stored values replace what the device sent, except the sync
        // priority, which is written from the device.
        ReadCommonValues(key, device);
        device.SetLastTransferDate(CKRSettings::GetStdString(STR_TRANSFER_DATE, key, strUnknownDate));
        device.SetLastAuthDate(CKRSettings::GetStdString(STR_AUTH_DATE, key, strUnknownDate));
        // saved is placed last so that the write happens even after an earlier failure.
        saved = CKRSettings::SetInt<int>(STR_SYNC_PRIORITY, key, device.m_SyncPriority) && saved;
    } else {
        // A MAC with no record may pair only when allowNew is set.
        if (!allowNew)
            return StorageStatus::eBadPin;
        key = GenerateNSKey(STR_DEVICE, STR_DEVICES_NS);
        CKRSettings::StartTransaction();
        CKRSettings::SetWString(STR_DEVICE_NAME, key, device.m_wstrName);
        CKRSettings::SetStdString(STR_DEVICE_MAC, key, device.m_strMac);
        CKRSettings::SetInt<int>(STR_DEVICE_TYPE, key, device.m_DeviceType);
        CKRSettings::SetInt<int>(STR_DEVICE_OS, key, device.m_DeviceOS);
        CKRSettings::SetStdString(STR_SYNC_DATE, key, strUnknownDate);
        CKRSettings::SetStdString(STR_AUTH_DATE, key, strUnknownDate);
        CKRSettings::SetStdString(STR_TRANSFER_DATE, key, strUnknownDate);
        CKRSettings::SetInt<int>(STR_DISPLAY_WIDTH, key, device.m_nDisplayWidth);
        CKRSettings::SetInt<int>(STR_DISPLAY_HEIGHT, key, device.m_nDisplayHeight);
        CKRSettings::SetBool(STR_SHOULD_BE_NOTIFIED, key, true);
        CKRSettings::SetBool(STR_ALLOW_BROWSING, key, true);
        CKRSettings::SetInt<int>(STR_SYNC_PRIORITY, key, ePriorityComputer);
        if (!CKRSettings::Commit()) {
            // Not paired: nothing of the record may remain, or the next attempt would pass as
            // a known device.
            CKRSettings::RemoveNameSpace(key);
            return MediaStatus::eSettingsNotSaved;
        }
    }

    // Storage is checked once the record exists. The auth date is written whatever the check
    // gives, and a storage failure is returned while the record is kept.
    const int storage = CFileSurveyor::Instance().CheckDeviceStorage(device.m_wstrName);
    saved = CKRSettings::SetStdString(STR_AUTH_DATE, key, CSyncDate::GetThisMoment()) && saved;
    if (storage != 0)
        return storage;
    // The record itself is stored: what failed is only the saving of its latest values, which
    // stay in memory for the next save that succeeds.
    if (!saved)
        CKRLog::LogData("Device " + device.m_strMac + " admitted; its record's latest values are not saved yet");
    return MediaStatus::eOK;
}
