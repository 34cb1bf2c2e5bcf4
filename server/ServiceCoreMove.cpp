/*
 * Keeps the main folder move apart from synchronisation, storage writes and device unlinking
 * through counters and flags kept under m_StateMutex. A move is refused while syncing, while the
 * sync list holds a device or while any storage writer runs; writers and unlinks are refused while
 * m_bMoveRunning is set.
 */
#include "media/ZadivUzedFacade.h"
#include "platform/Log.h"
#include "protocol/StatusCodes.h"
#include "server/ServiceCore.h"

// trylock gives eStatusServerBusy at once instead of waiting for a running switch; the switch
// mutex is held only while the state is checked.
int CServerCore::BeginMainFolderMove()
{
    // A switch of media synchronisation that runs would change the state under the move.
    if (pthread_mutex_trylock(m_SwitchMutex.Native()) != 0)
        return eStatusServerBusy;
    int result = eStatusOK;
    {
        utils::CAutoLock lock(m_StateMutex);
        if (m_State == eServerSyncing || !m_SyncList.IsEmpty() || m_nStorageWriters > 0)
            result = eStatusRelocationWhileSyncing;
        else if (m_bMoveRunning)
            result = eStatusServerBusy;
        else
            SetServerIsBusy(true);
    }
    m_SwitchMutex.Unlock();
    return result;
}

void CServerCore::EndMainFolderMove() { SetServerIsBusy(false); }

int CServerCore::MoveMainFolder(const std::wstring& path)
{
    const int refused = BeginMainFolderMove();
    if (refused != eStatusOK)
        return refused;
    const int result = CZadivUzedFacade::Instance().SetMainFolderPath(path);
    // The busy state ends whatever the facade answered.
    EndMainFolderMove();
    CKRLog::LogData("Main folder move answered " + std::to_string(result));
    return result;
}

bool CServerCore::BeginStorageWrite()
{
    utils::CAutoLock lock(m_StateMutex);
    if (m_bMoveRunning)
        return false;
    // Each true result must be paired with one EndStorageWrite, or every later move is refused.
    ++m_nStorageWriters;
    return true;
}

void CServerCore::EndStorageWrite()
{
    utils::CAutoLock lock(m_StateMutex);
    --m_nStorageWriters;
}

int CServerCore::UnlinkDevice(const std::string& mac, bool deleteFiles)
{
    {
        utils::CAutoLock lock(m_StateMutex);
        if (m_bMoveRunning || m_State == eServerSyncing || m_SyncList.Contains(mac) ||
            m_BrowseList.Contains(mac) || HasPendingConnection(mac) || m_setUnlinking.count(mac))
            return eStatusServerBusy;
        // The MAC in m_setUnlinking blocks a second unlink and AddDeviceToPendingList for it; the
        // writer count keeps a move out while the facade call runs outside the lock.
        m_setUnlinking.insert(mac);
        ++m_nStorageWriters;
    }
    const int result = CZadivUzedFacade::Instance().UnlinkDevice(mac, deleteFiles);
    utils::CAutoLock lock(m_StateMutex);
    m_setUnlinking.erase(mac);
    --m_nStorageWriters;
    return result;
}
