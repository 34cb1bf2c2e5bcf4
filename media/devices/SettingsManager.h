#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "cipher/Crypter.h"
#include "media/devices/OptionRecords.h"
#include "media/devices/SyncDevice.h"

// The service's view of its configuration in the settings store: every application setting
// with its default. Setters answer 0, or 1002 when the settings file was not written.
class CSettingsManager {
public:
    CSettingsManager() = delete;

    static std::wstring RetrieveMainFolderPath();
    static int SaveMainFolderPath(const std::wstring& path);
    static std::string RetrieveInterfaceLanguage();
    static int SaveInterfaceLanguage(const std::string& language);
    static std::wstring GetServerName();
    static int SetServerName(const std::wstring& name);

    static CDataServiceOptions GetServiceOptions();
    static int SetServiceOptions(const CDataServiceOptions& options);
    // Passwords decrypted; the default login pair when no administrator name is stored.
    static CDataHttpOptions GetHttpOptions();
    static int SetHttpOptions(const CDataHttpOptions& options);

    // The installation's default administrator login pair ("install.cfg"; built-in
    // wstrDefaultAdmin and wstrDefaultPass).
    static std::wstring GetDefaultAdminName();
    static std::wstring GetDefaultAdminPwd();

    // Hook run after the main folder has moved and at start-up; nothing to update here.
    static void UpdateShellExt() {}

    // Device registry: one record per paired device below "Devices/", found by its MAC
    // (DeviceRegistry.cpp). Writers for an unknown MAC change nothing.
    // nsPath + prefix + the smallest N from 0 that no child of nsPath is named.
    static std::string GenerateNSKey(const std::string& prefix, std::string nsPath);
    // "Devices/" + the key of the first record with this MAC; "" when there is none.
    static std::string GetKeyForDeviceMAC(const std::string& mac);
    // An unknown MAC gives a record named "unknownDevice" with that MAC and all defaults.
    static CSyncDevice GetDeviceByMAC(const std::string& mac);
    // Newly allocated records in store order; the caller deletes them.
    static std::vector<CSyncDevice*> GetDevicesInfo();
    // False for an empty name or MAC, or a name that a device of another MAC holds.
    static bool IsDeviceNameAvailable(const std::wstring& name, const std::string& mac);
    // 0, or 1002 when not saved or the MAC is unknown.
    // Writes the settings file, with every transfer date still pending.
    static int SaveLastSyncDateForDevice(const std::string& mac, const std::string& date);
    // Stores the date in memory at once and writes it at the latest 3 seconds later (or with
    // any earlier save); 1002 only for an unknown MAC. Waits on no disk.
    static int SaveLastTransferDateForDevice(const std::string& mac, const std::string& date);
    // Writes the transfer dates still pending now (end of a connection, a normal stop).
    static void SavePendingDeviceDates();
    // "Notify" sets "ShouldBeNotified", any other name "AllowBrowsing". 0, 1002, or 1 for an
    // unknown MAC.
    static int SetDeviceProperty(const std::string& mac, const std::string& property, const int& value);
    // 2001 for "unknownMac", 1 for an unknown MAC, 1002 when the removal was not saved, else 0.
    static int UnlinkDevice(const std::string& mac);
    // A named text the device keeps; "" when never stored. 0, or 1002 for an unknown MAC.
    static int GetSaves(const std::string& name, std::string& value, const std::string& mac);
    // 0, or 1002 when not saved or the MAC is unknown, and with nothing changed for a name of
    // more than 255 bytes, a value of more than 64 KiB, or a new name beyond the device's 256th.
    // Any name is kept (SavesNames.h).
    static int SetSaves(const std::string& name, const std::string& value, const std::string& mac);
    // The pairing decision, one at a time: a known device is accepted and takes its stored
    // values; a new one is recorded when allowNew (the PIN matched), and 1002 when its record
    // cannot be saved. Then the device folder is made and the authorisation date stored; a known
    // device whose latest values cannot be saved is still admitted (logged). 0, 103, 1002, 1003,
    // 2001, 2002 or 2003.
    static int AuthoriseDevice(CSyncDevice& device, const bool& allowNew);
};

// The text's code units, 4 little-endian bytes each, encrypted with the default key preset.
template <class T>
std::vector<char> EncryptString(const T& text)
{
    std::vector<char> bytes;
    bytes.reserve(text.size() * 4);
    for (const auto unit : text) {
        const std::uint32_t value = static_cast<std::uint32_t>(unit);
        for (int shift = 0; shift < 32; shift += 8)
            bytes.push_back(static_cast<char>((value >> shift) & 0xFF));
    }
    return CCrypter::EncryptData(bytes, CCrypter::eBufferKeyDefault);
}

// The reverse of EncryptString; 1 to 3 bytes left over at the end are dropped.
template <class T>
T DecryptString(const std::vector<char>& data)
{
    const std::vector<char> bytes = CCrypter::DecryptData(data, CCrypter::eBufferKeyDefault);
    T text;
    text.reserve(bytes.size() / 4);
    for (size_t at = 0; at + 4 <= bytes.size(); at += 4) {
        std::uint32_t value = 0;
        for (int i = 3; i >= 0; --i)
            value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
        text.push_back(static_cast<typename T::value_type>(value));
    }
    return text;
}
