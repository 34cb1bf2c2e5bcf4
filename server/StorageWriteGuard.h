#pragma once
#include "server/ServiceCore.h"

// Holds a storage write of the server core for its scope; Held() is false while busy.
class CStorageWriteGuard {
public:
    CStorageWriteGuard() : m_bHeld(CServerCore::Instance().BeginStorageWrite()) {}
    ~CStorageWriteGuard()
    {
        if (m_bHeld)
            CServerCore::Instance().EndStorageWrite();
    }
    CStorageWriteGuard(const CStorageWriteGuard&) = delete;
    CStorageWriteGuard& operator=(const CStorageWriteGuard&) = delete;

    bool Held() const { return m_bHeld; }

private:
    bool m_bHeld;
};
