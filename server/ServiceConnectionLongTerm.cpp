#include <pthread.h>

#include "platform/Log.h"
#include "server/ServiceConnection.h"

bool CServerConnection::StartLongTerm()
{
    m_hLongTermThread = BrennickCreateWorkerThread(LongTermThreadFunc, this, false);
    if (!m_hLongTermThread)
        return false;
    CKRLog::LogData(GetConnectionInfo() + " LongTerm thread is initiated successfully.");
    return true;
}

void CServerConnection::StopLongTerm()
{
    {
        utils::CAutoLock lock(m_LongTermMutex);
        m_bLongTermStop = true;
        BrennickSetEvent(m_hLongTermEvent);
    }
    if (m_hLongTermThread)
        pthread_join(m_hLongTermThread, nullptr);
    {
        utils::CAutoLock lock(m_LongTermMutex);
        m_bLongTermStop = false;
        BrennickSetEvent(m_hLongTermEvent);
    }
    m_hLongTermThread = 0;
}

unsigned int CServerConnection::LongTermThreadFunc(void* connection)
{
    static_cast<CServerConnection*>(connection)->LongTermLoop();
    return 0;
}

void CServerConnection::LongTermLoop()
{
    for (;;) {
        {
            utils::CAutoLock lock(m_LongTermMutex);
            if (m_bLongTermStop)
                break;
        }
        SendPingCommand();
        BrennickWaitForSingleObject(m_hLongTermEvent, nLongTermPingIntervalMs);
    }
    CKRLog::LogData(GetConnectionInfo() + " LongTerm thread is finished");
}
