#pragma once
#include <string>

#include "media/MediaEnums.h"
#include "media/SyncDate.h"

// Kind and operating system of a device: numbers the service only stores and passes on.
enum DeviceType : int {};
enum DeviceOS : int {};

// One paired device; the MAC address is its identity, the name also its folder's name.
class CSyncDevice {
public:
    CSyncDevice(const std::wstring& name, const std::string& mac);

    void SetLastSyncDate(const std::string& text);
    void SetLastAuthDate(const std::string& text);
    void SetLastTransferDate(const std::string& text);
    // Last sync date in the web form (UTC); "not-a-date-time" when unset.
    std::string GetLastSyncDateWeb() const;
    CSyncDate GetLastAuthDate() const;
    CSyncDate GetLastTransferDate() const;
    void SetDeviceDisplay(int width, int height);

    CSyncDate m_LastSyncDate;
    CSyncDate m_LastAuthDate;
    CSyncDate m_LastTransferDate;
    std::wstring m_wstrName;
    std::string m_strMac;
    int m_nDisplayWidth;
    int m_nDisplayHeight;
    bool m_bShouldBeNotified;
    bool m_bAllowBrowsing;
    DeviceType m_DeviceType;
    DeviceOS m_DeviceOS;
    SyncPriority m_SyncPriority;
};
