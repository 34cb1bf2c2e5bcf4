#include "media/FileSurveyor.h"
#include "platform/Log.h"
#include "protocol/StatusCodes.h"
#include "server/ServiceCore.h"

void CServerCore::SetStorageLost(bool lost)
{
    utils::CAutoLock lock(m_StateMutex);
    if (m_bMoveRunning)
        m_bStorageLostInMove = m_bStorageLostInMove || lost;
    else
        StoreState(lost ? eServerStorageLost : eServerReady);
}

eServerState CServerCore::StateWithStorage()
{
    if (!IsZadivUzedEnabled())
        return eServerStopped;
    return m_SyncList.IsEmpty() ? eServerReady : eServerSyncing;
}

void CServerCore::CheckStorageFolder()
{
    const bool exists = m_pFileSurveyor->MainFolderExists();
    utils::CAutoLock lock(m_StateMutex);
    if (m_bMoveRunning || exists == (m_State != eServerStorageLost))
        return;
    const std::string path = m_pFileSurveyor->GetMainFolder().string();
    if (!exists) {
        CKRLog::LogData("Storage folder is not found: " + path);
        StoreState(eServerStorageLost);
        return;
    }
    CKRLog::LogData("Storage folder is found again: " + path);
    StoreState(StateWithStorage());
}

int CServerCore::RecreateMainFolder()
{
    if (!BeginStorageWrite())
        return eStatusServerBusy;
    const int result = m_pFileSurveyor->RecreateMainFolder();
    if (result == 0)
        SetStorageLost(false);
    EndStorageWrite();
    return result;
}
