#pragma once

// Status codes of the storage folder and the device registry (the message layer holds their texts).
namespace StorageStatus {
enum Code : int {
    eFailed = 1,
    eBusy = 101,
    eStorageNotFound = 103,
    eNotFound = 1001,
    eFileSystemError = 1003,
    eRelocationFailed = 1007,
    eFolderNotEmpty = 1008,
    eAccessDenied = 1012,
    eRelocationInsideStorage = 1013,
    eInvalidDevice = 2001,
    eDeviceNameTaken = 2002,
    eBadPin = 2003
};
} // namespace StorageStatus
