#include "server/ServiceCore.h"

CServerCore& CServerCore::Instance()
{
    static CServerCore instance;
    return instance;
}

// Listener, discovery and web server are not started yet.
bool CServerCore::Run() { return true; }

void CServerCore::Terminate() {}
