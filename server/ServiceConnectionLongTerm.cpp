/*
 * Runs a keep-alive thread that pings the device while a long operation blocks the connection's
 * own thread. StartLongTerm creates the thread. StopLongTerm raises a stop flag under
 * m_LongTermMutex, signals the event to cut the current wait short, joins the thread, then clears
 * the flag so the next StartLongTerm starts clean. Each StartLongTerm should be paired with one
 * StopLongTerm.
 */
#include <pthread.h>

#include "platform/Log.h"
#include "server/ServiceConnection.h"

bool CServerConnection::StartLongTerm()
{
    m_hLongTermThread = BrennickCreateWorkerThread(LongTermThreadFunc, this, false);
    // On failure the handle is null, and StopLongTerm then skips the join.
    if (!m_hLongTermThread)
        return false;
    CKRLog::LogData(GetConnectionInfo() + " LongTerm thread is initiated successfully.");
    return true;
}

void CServerConnection::StopLongTerm()
{
    {
        utils::CAutoLock lock(m_LongTermMutex);
        // Flag and event are set under the mutex that the loop takes to check the flag after each
        // wait.
        m_bLongTermStop = true;
        BrennickSetEvent(m_hLongTermEvent);
    }
    if (m_hLongTermThread)
        pthread_join(m_hLongTermThread, nullptr);
    {
        utils::CAutoLock lock(m_LongTermMutex);
        // The flag is cleared only after the join, so a thread started later does not stop on its
        // first check.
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

// The first ping goes out at once, also when the operation ends before the thread has run.
void CServerConnection::LongTermLoop()
{
    for (;;) {
        SendPingCommand();
        // The wait returns early when the event is signalled, so a stop does not have to wait out
        // the interval.
        BrennickWaitForSingleObject(m_hLongTermEvent, nLongTermPingIntervalMs);
        utils::CAutoLock lock(m_LongTermMutex);
        if (m_bLongTermStop)
            break;
    }
    CKRLog::LogData(GetConnectionInfo() + " LongTerm thread is finished");
}
