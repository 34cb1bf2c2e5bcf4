#pragma once

// Turns the process into a daemon without forking and owns its exit hook.
class CKRDaemonService {
public:
    static CKRDaemonService& Instance();
    void Daemonize();
    static void OnServiceClose();

private:
    CKRDaemonService() = default;
};
