#pragma once
#include <list>
#include <string>
#include <vector>

#include "media/devices/SyncDevice.h"
#include "platform/utils.h"

// Devices unique by MAC address (compared byte for byte), in insertion order, under their own lock.
class CSyncDeviceList {
public:
    CSyncDeviceList() = default;
    CSyncDeviceList(const CSyncDeviceList&) = delete;
    CSyncDeviceList& operator=(const CSyncDeviceList&) = delete;

    // 0, or 2005 when a device with the same MAC is listed (the list is unchanged).
    int AddDeviceToList(const CSyncDevice& device);
    // Removes the listed device with the same MAC, if any.
    void RemoveDeviceFromList(const CSyncDevice& device);
    bool IsEmpty();
    // A device with this MAC is listed.
    bool Contains(const std::string& mac);
    std::vector<std::wstring> ListNames();

private:
    std::list<CSyncDevice> m_listDevices;
    utils::CAutoSection m_Mutex;
};
