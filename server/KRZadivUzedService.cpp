#include "server/KRZadivUzedService.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "platform/Functions.h"
#include "platform/Log.h"
#include "server/ServiceCore.h"

CKRDaemonService& CKRDaemonService::Instance()
{
    static CKRDaemonService instance;
    return instance;
}

void CKRDaemonService::Daemonize()
{
    EnterDebugMode();

    if (setsid() < 0) {
        CKRLog::LogData("Failed to setsid! ErrorCode: " + std::to_string(errno));
        exit(1);
    }

    FILE* pidFile = fopen(GetPidFilePath().c_str(), "w+");
    if (pidFile) {
        fprintf(pidFile, "%u", static_cast<unsigned>(getpid()));
        fclose(pidFile);
    } else {
        CKRLog::LogData("Failed to create pid-file! ErrorCode: " + std::to_string(errno));
    }

    for (int signalNumber : {SIGCHLD, SIGTSTP, SIGTTOU, SIGTTIN, SIGHUP, SIGPIPE})
        signal(signalNumber, SIG_IGN);

    atexit(&CKRDaemonService::OnServiceClose);
}

void CKRDaemonService::OnServiceClose() { CServerCore::Instance().Terminate(); }
