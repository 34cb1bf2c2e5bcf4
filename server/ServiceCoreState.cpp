/*
 * Keeps the server state and the sync and browse device lists under m_StateMutex. Each state
 * change ends in StoreState, which drops repeats and announces the new state through
 * EventDispatcher before storing it. While a folder move runs, SetServerIsBusy holds the state at
 * busy and SetServerState drops other requests. Ending the move restores the state saved at its
 * start, or storage lost if a loss was reported meanwhile.
 */
#include "protocol/StatusCodes.h"
#include "server/EventDispatcher.h"
#include "server/ServiceCore.h"

eServerState CServerCore::GetServerState()
{
    utils::CAutoLock lock(m_StateMutex);
    return m_State;
}

// Callers must already hold m_StateMutex; a state equal to the current one sends no event.
void CServerCore::StoreState(eServerState state)
{
    if (state == m_State)
        return;
    EventDispatcher::Instance().SendServerStateWasChanged(state);
    m_State = state;
}

void CServerCore::SetServerState(eServerState state)
{
    utils::CAutoLock lock(m_StateMutex);
    if (!m_bMoveRunning)
        StoreState(state);
}

void CServerCore::SetServerIsReady()
{
    utils::CAutoLock lock(m_StateMutex);
    // Ready never overwrites a storage loss here. SetServerState takes m_StateMutex again inside
    // this lock, so the mutex must allow re-entry from one thread.
    if (m_State != eServerStorageLost)
        SetServerState(eServerReady);
}

void CServerCore::SetServerIsStopped() { SetServerState(eServerStopped); }

void CServerCore::SetServerIsBusy(bool busy)
{
    utils::CAutoLock lock(m_StateMutex);
    if (busy == m_bMoveRunning)
        return;
    m_bMoveRunning = busy;
    if (!busy) {
        // Example: ready when the move began and a loss reported during it, so the move ends in
        // storage lost, not ready.
        StoreState(m_bStorageLostInMove ? eServerStorageLost : m_StateBeforeBusy);
        return;
    }
    m_StateBeforeBusy = m_State;
    // A loss flag left from an earlier move must not carry into this one.
    m_bStorageLostInMove = false;
    StoreState(eServerBusy);
}

bool CServerCore::IsMainFolderMoving()
{
    utils::CAutoLock lock(m_StateMutex);
    return m_bMoveRunning;
}

void CServerCore::SetServerIsLackOfSpace() { SetServerState(eServerLackOfSpace); }

int CServerCore::AddDeviceToSyncList(const CSyncDevice& device)
{
    utils::CAutoLock lock(m_StateMutex);
    // A device whose MAC is being unlinked is refused with the busy status.
    if (m_setUnlinking.count(device.m_strMac))
        return eStatusServerBusy;
    // The handshake's test of the switch may have come before a switch off: a device added
    // after it would leave the syncing state, and then ready, behind.
    if (!IsZadivUzedEnabled())
        return eStatusServerStopped;
    const int result = m_SyncList.AddDeviceToList(device);
    // Only a zero result counts as added; during a move SetServerState drops the syncing state.
    if (result == 0)
        SetServerState(eServerSyncing);
    return result;
}

void CServerCore::RemoveDeviceFromSyncList(const CSyncDevice& device)
{
    utils::CAutoLock lock(m_StateMutex);
    m_SyncList.RemoveDeviceFromList(device);
    // Ready follows only from syncing, so an emptied list leaves stopped, busy or storage lost as
    // they are.
    if (m_State == eServerSyncing && m_SyncList.IsEmpty())
        SetServerState(eServerReady);
}

int CServerCore::AddDeviceToBrowseList(const CSyncDevice& device)
{
    utils::CAutoLock lock(m_StateMutex);
    if (m_setUnlinking.count(device.m_strMac))
        return eStatusServerBusy;
    return m_BrowseList.AddDeviceToList(device);
}

void CServerCore::RemoveDeviceFromBrowseList(const CSyncDevice& device)
{
    utils::CAutoLock lock(m_StateMutex);
    m_BrowseList.RemoveDeviceFromList(device);
}

std::vector<std::wstring> CServerCore::GetCurrentSyncList()
{
    utils::CAutoLock lock(m_StateMutex);
    return m_SyncList.ListNames();
}
