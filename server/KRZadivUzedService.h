#pragma once

// Turns the process into a daemon without forking and owns its exit hook.
class CKRDaemonService {
public:
    static CKRDaemonService& Instance();
    void Daemonize();
    // The exit hook: stops the server core (at most CServerCore::nStopWaitSeconds for its
    // connections), writes every save still waiting and removes the pid file.
    static void OnServiceClose();
    // True once SIGTERM or SIGINT has arrived: the main thread then stops the service.
    static bool StopRequested();
    // The normal stop: the exit hook's work, one log line, and the end of the process by the
    // signal that asked for it (static objects are not destroyed under threads still running).
    [[noreturn]] static void Stop();

private:
    CKRDaemonService() = default;
};
