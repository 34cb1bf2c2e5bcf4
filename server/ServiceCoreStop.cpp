/*
 * Stops the server core within one steady-clock deadline of nStopWaitSeconds, shared by every
 * wait. Terminate stops the listener before ending both connection pools. It saves and stops under
 * m_SwitchMutex only if that lock is won in time. It then polls the pools until they empty or the
 * deadline passes.
 */
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <pthread.h>
#include <string>

#include "media/store/FileSurveyor.h"
#include "platform/Functions.h"
#include "platform/Log.h"
#include "server/ServiceCore.h"

namespace {

using Clock = std::chrono::steady_clock;

const int kPoolPollMs = 50;

// Takes the lock unless the deadline passes first.
bool LockBefore(utils::CAutoSection& section, Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now());
    timespec until = {};
    // pthread_mutex_timedlock wants an absolute CLOCK_REALTIME time, so the steady time left is
    // added to the wall clock. Example: tv_nsec 900000000 plus 1500000000 left gives 2400000000,
    // so tv_sec grows by 2 and tv_nsec becomes 400000000. A deadline already passed adds 0.
    clock_gettime(CLOCK_REALTIME, &until);
    const long long nanoseconds = until.tv_nsec + std::max<long long>(0, left.count());
    until.tv_sec += static_cast<time_t>(nanoseconds / 1000000000);
    until.tv_nsec = static_cast<long>(nanoseconds % 1000000000);
    int result = 0;
    while ((result = pthread_mutex_timedlock(section.Native(), &until)) == EINTR) {
    }
    // ETIMEDOUT or any other error counts as not locked.
    return result == 0;
}

} // namespace

int CServerCore::Terminate()
{
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(nStopWaitSeconds);
    m_pFileSurveyor->StopInterruptedMoveCleanup();
    // Nothing new is admitted while the connections end.
    StopListener();
    m_MainPool.TerminateAll();
    m_ControllerPool.TerminateAll();
    // Without the lock the configuration is not saved and the state is not set to stopped.
    if (LockBefore(m_SwitchMutex, deadline)) {
        SaveConfig();
        StopPendingThread();
        StopDiscovery();
        SetServerIsStopped();
        m_SwitchMutex.Unlock();
    } else {
        CKRLog::LogData("Stop: a switch of media synchronisation still runs and is not waited for");
    }
    // The remaining time from the same deadline bounds this poll, checked every kPoolPollMs.
    while (!(m_MainPool.isEmpty() && m_ControllerPool.isEmpty()) && Clock::now() < deadline)
        DoSleep(kPoolPollMs);
    if (!(m_MainPool.isEmpty() && m_ControllerPool.isEmpty()))
        CKRLog::LogData("Stop: connections that did not end within " + std::to_string(nStopWaitSeconds) +
                        " seconds end with the process");
    // Returns 1 whether or not everything ended in time.
    return 1;
}
