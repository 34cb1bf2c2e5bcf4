/*
 * Runs the service on the main thread: it daemonises, starts the server core, then waits for a
 * stop signal and stops.
 */
#include "server/CmdLineHandler.h"

#include "platform/BrennickCrossPlatform.h"
#include "server/KRZadivUzedService.h"
#include "server/ServiceCore.h"

namespace {
const unsigned int kServerCoreFailed = 666;
}

CCmdLineHandler& CCmdLineHandler::Instance()
{
    static CCmdLineHandler instance;
    return instance;
}

unsigned int CCmdLineHandler::ProceedHandling(int, char**) const
{
    CKRDaemonService::Instance().Daemonize();
    if (!CServerCore::Instance().Run())
        return kServerCoreFailed;
    // The stop flag is polled once a second, so a stop can take up to a second to begin; Stop
    // never returns.
    while (!CKRDaemonService::StopRequested())
        DoSleep(1000);
    CKRDaemonService::Stop();
}

std::string CCmdLineHandler::GetErrorDescription(int) const { return "CCmdLineHandler. Unknown error code"; }
