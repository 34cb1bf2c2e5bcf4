#pragma once

// What the storage code reports to the server; the server core implements it.
class CStorageEvents {
public:
    virtual ~CStorageEvents() = default;
    // The main folder is missing (true) or back in place (false).
    virtual void SetStorageLost(bool lost) = 0;
};
