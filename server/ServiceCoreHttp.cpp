// The server core's web options and its web server.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "media/devices/SettingsManager.h"
#include "platform/Log.h"
#include "protocol/StatusCodes.h"
#include "server/ServiceCore.h"
#include "server/WebServerStarter.h"

namespace {

// SetHttpConfig returns eStatusOK at once when all seven compared fields match, so an unchanged
// submission is neither saved nor followed by a restart.
bool SameHttpOptions(const CDataHttpOptions& a, const CDataHttpOptions& b)
{
    return a.m_nHttpPort == b.m_nHttpPort && a.m_nHttpsPort == b.m_nHttpsPort && a.m_wstrAdminName == b.m_wstrAdminName &&
           a.m_wstrAdminPwd == b.m_wstrAdminPwd && a.m_strCertPwd == b.m_strCertPwd &&
           a.m_strCertPath == b.m_strCertPath && a.m_bUseHttpSSL == b.m_bUseHttpSSL;
}

// A port that one of the web server's ports already holds needs no test.
bool PortUsable(int port, const CDataHttpOptions& current)
{
    // CheckPort proves a port free by binding it, which would fail on a port the running web
    // server already holds, so those two ports are accepted without the test.
    return port == current.m_nHttpPort || port == current.m_nHttpsPort || CServerCore::CheckPort(port);
}

} // namespace

void CServerCore::ReadHttpConfig()
{
    // The settings are read before the lock is taken, so the mutex is held only for the copy.
    const CDataHttpOptions options = CSettingsManager::GetHttpOptions();
    std::lock_guard<std::mutex> lock(m_OptionsMutex);
    m_HttpOptions = options;
}

bool CServerCore::SaveHttpConfig()
{
    CKRLog::LogData("CServerCore::SaveHttpConfig()");
    CDataHttpOptions options;
    GetHttpConfig(options);
    return CSettingsManager::SetHttpOptions(options) == eStatusOK;
}

bool CServerCore::GetHttpConfig(CDataHttpOptions& options)
{
    std::lock_guard<std::mutex> lock(m_OptionsMutex);
    options = m_HttpOptions;
    return true;
}

// m_HttpConfigMutex keeps two calls from interleaving their compare, store, save and restart;
// m_OptionsMutex is taken only briefly around each copy, since GetHttpConfig and SaveHttpConfig
// take it themselves.
int CServerCore::SetHttpConfig(const CDataHttpOptions& options)
{
    std::lock_guard<std::mutex> serialised(m_HttpConfigMutex);
    CDataHttpOptions current;
    GetHttpConfig(current);
    CKRLog::LogData("CServer::SetHttpConfig()");
    if (SameHttpOptions(options, current))
        return eStatusOK;
    if (!PortUsable(options.m_nHttpPort, current) || !PortUsable(options.m_nHttpsPort, current))
        return eStatusWebPortBindFailed;

    CDataHttpOptions taken = options;
    // A password without an admin name is dropped, so none is saved on its own.
    if (taken.m_wstrAdminName.empty())
        taken.m_wstrAdminPwd.clear();
    {
        std::lock_guard<std::mutex> lock(m_OptionsMutex);
        m_HttpOptions = taken;
    }
    // On this return m_HttpOptions already holds the new options, while the web server was not
    // restarted and keeps the ones it started with.
    if (!SaveHttpConfig())
        return eStatusSettingsNotSaved;
    // No stored login means the default pair, as the next start reads it: never an empty one.
    if (taken.m_wstrAdminName.empty()) {
        std::lock_guard<std::mutex> lock(m_OptionsMutex);
        m_HttpOptions.m_wstrAdminName = CSettingsManager::GetDefaultAdminName();
        m_HttpOptions.m_wstrAdminPwd = CSettingsManager::GetDefaultAdminPwd();
    }

    // The restart reads m_HttpOptions, so an empty login reaches the web server as the default
    // pair.
    StopHttpServer();
    const bool failed = StartHttpServer();
    if (failed) {
        CKRLog::LogData("CServerCore::SetHttpConfig. Failed to StartHttpServer(). Error: " +
                        std::to_string(static_cast<int>(failed)));
        return eStatusWebRestartFailed;
    }
    return eStatusOK;
}

bool CServerCore::CheckPort(int port)
{
    // Binds on every IPv4 address and closes the socket at once; false both when no socket can be
    // made and when the port is taken.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(static_cast<uint16_t>(port));
    const bool bound = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    close(fd);
    return bound;
}

void CServerCore::SetWebServerStarter(IWebServerStarter* starter) { m_pWebServerStarter = starter; }

bool CServerCore::StartHttpServer()
{
    if (!m_pWebServerStarter)
        return true;
    CDataHttpOptions options;
    GetHttpConfig(options);
    return m_pWebServerStarter->StartHttpServer(options);
}

void CServerCore::StopHttpServer()
{
    if (m_pWebServerStarter)
        m_pWebServerStarter->StopHttpServer();
}

bool CServerCore::CheckCertificate(const CDataCertInfo& info)
{
    // False when no web server starter has been set.
    return m_pWebServerStarter && m_pWebServerStarter->IsCertificateValid(info.m_strCertPath, info.m_strCertPwd);
}
