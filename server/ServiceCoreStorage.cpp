#include "media/FileSurveyor.h"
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
