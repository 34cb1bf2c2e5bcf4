#include "server/KRZadivUzedService.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "media/ZadivUzedFacade.h"
#include "platform/Functions.h"
#include "platform/Log.h"
#include "server/ServiceCore.h"

namespace {

// Written by the signal handler on whichever thread takes the signal, read by the main thread.
std::atomic<int> g_StopRequested{0};
static_assert(std::atomic<int>::is_always_lock_free, "the stop flag is set in a signal handler");

extern "C" void OnStopSignal(int signalNumber) { g_StopRequested.store(signalNumber); }

// The pid file names this process only until its normal stop; one that names another process
// (a later start) is left alone.
void RemovePidFile()
{
    const std::string path = GetPidFilePath();
    FILE* pidFile = fopen(path.c_str(), "r");
    if (!pidFile)
        return;
    unsigned pid = 0;
    const bool ours = fscanf(pidFile, "%u", &pid) == 1 && pid == static_cast<unsigned>(getpid());
    fclose(pidFile);
    if (ours && unlink(path.c_str()) != 0)
        CKRLog::LogData("Failed to remove pid-file! ErrorCode: " + std::to_string(errno));
}

} // namespace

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
    // A stop asked for by the system (systemctl stop sends SIGTERM) still saves what waits.
    struct sigaction stop = {};
    stop.sa_handler = &OnStopSignal;
    sigemptyset(&stop.sa_mask);
    for (int signalNumber : {SIGTERM, SIGINT})
        sigaction(signalNumber, &stop, nullptr);

    atexit(&CKRDaemonService::OnServiceClose);
}

void CKRDaemonService::OnServiceClose()
{
    CServerCore::Instance().Terminate();
    CZadivUzedFacade::Instance().SaveEverythingPending();
    RemovePidFile();
}

bool CKRDaemonService::StopRequested() { return g_StopRequested.load() != 0; }

void CKRDaemonService::Stop()
{
    const int signalNumber = g_StopRequested.load();
    OnServiceClose();
    CKRLog::LogData("Service stopped.");
    // The process still ends by the signal it was sent, as its supervisor expects.
    signal(signalNumber, SIG_DFL);
    raise(signalNumber);
    _exit(0);
}
