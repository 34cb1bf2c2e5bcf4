/*
 * Tracks whether the main storage folder is present and moves the server state into and out of
 * storage lost under m_StateMutex. During a folder move a loss is only remembered, for
 * SetServerIsBusy to apply when the move ends.
 */
#include "media/store/FileSurveyor.h"
#include "platform/Log.h"
#include "protocol/StatusCodes.h"
#include "server/ServiceCore.h"

void CServerCore::SetStorageLost(bool lost)
{
    utils::CAutoLock lock(m_StateMutex);
    // During a move the flag only ever sets, so a later false cannot clear a loss reported earlier
    // in the same move.
    if (m_bMoveRunning)
        m_bStorageLostInMove = m_bStorageLostInMove || lost;
    else
        StoreState(lost ? eServerStorageLost : eServerReady);
}

eServerState CServerCore::StateWithStorage()
{
    // Callers must hold m_StateMutex, since m_SyncList is read.
    if (!IsZadivUzedEnabled())
        return eServerStopped;
    return m_SyncList.IsEmpty() ? eServerReady : eServerSyncing;
}

CMainFolderStamp::Presence CServerCore::CheckStorageFolder()
{
    // The folder is examined before the lock is taken, so the file system look does not hold the
    // state mutex.
    const CMainFolderStamp::Presence presence = m_pFileSurveyor->LookAtMainFolder();
    utils::CAutoLock lock(m_StateMutex);
    if (m_bMoveRunning)
        return presence;
    const bool lost = m_State == eServerStorageLost;
    const std::string path = m_pFileSurveyor->GetMainFolder().string();
    // A repeated non-known presence while lost logs and stores nothing. Example: eAbsent twice
    // logs once, but eAbsent followed by another non-known value logs again.
    if (presence == CMainFolderStamp::eKnown && lost) {
        CKRLog::LogData("Storage folder is found again: " + path);
        StoreState(StateWithStorage());
    } else if (presence != CMainFolderStamp::eKnown && (!lost || presence != m_LastStoragePresence)) {
        // Only the folder that was lost clears the loss; another one waits for the owner's recreate.
        CKRLog::LogData(presence == CMainFolderStamp::eAbsent
                            ? "Storage folder is not found: " + path
                            : "Storage folder is not found: another folder is at " + path + " until it is recreated");
        StoreState(eServerStorageLost);
    }
    // During a move this record is left as it was, so the first check after the move compares
    // against the presence before it.
    m_LastStoragePresence = presence;
    return presence;
}

int CServerCore::RecreateMainFolder()
{
    // EndStorageWrite runs only after a successful BeginStorageWrite, whatever the recreate
    // returns.
    if (!BeginStorageWrite())
        return eStatusServerBusy;
    const int result = m_pFileSurveyor->RecreateMainFolder();
    if (result == 0)
        SetStorageLost(false);
    EndStorageWrite();
    return result;
}
