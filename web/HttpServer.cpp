#include "web/HttpServer.h"

#include <algorithm>
#include <civetweb.h>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <openssl/ssl.h>
#include <vector>

#include "platform/Functions.h"
#include "platform/Log.h"
#include "web/CertificateCheck.h"
#include "web/ResponseHeaders.h"
#include "web/StartFailure.h"
#include "web/StaticReplies.h"
#include "web/admission/PeerAdmission.h"

CDataHttpOptions CHttpServer::m_Options;
utils::CAutoSection CHttpServer::m_Mutex;
std::shared_mutex CHttpServer::rwlock;
CHttpSession CHttpServer::m_sessions[CHttpServer::kSessionCount];
unsigned long long CHttpServer::m_nSessionUses = 0;
CLoginThrottle CHttpServer::m_LoginThrottle;
std::string CHttpServer::m_strPortSuffix;
std::string CHttpServer::m_strSSLPortSuffix;
// Status line and headers put before a reply body; RouteRequest sends it followed by "1" to refuse
// a change.
const std::string CHttpServer::ajax_reply_start =
    std::string("HTTP/1.1 200 OK\r\nCache: no-cache\r\nContent-Type: application/x-javascript\r\n") +
    kSecurityHeaders + "\r\n";

namespace {

// sendLongString writes at most this many bytes per mg_write.
const size_t kLongStringPiece = 8000;
// Accepted connections waiting for a worker; while there is room civetweb goes on accepting,
// and refusing the addresses that hold their most.
const char kQueuedConnections[] = "64";
// TLS 1.2 suites: ephemeral key exchange and authenticated encryption only (TLS 1.3 has no
// others, and older versions are refused).
const char kTls12Ciphers[] = "ECDHE+AESGCM:ECDHE+CHACHA20";

using RequestHandler = void (*)(mg_connection* conn, const std::string& query);

// A request path and its handler; a request that changes anything is answered only for the
// page's own script.
struct CRequestRoute {
    const char* path;
    RequestHandler handler;
    // Set also for the two routes that send the login name or the PIN, so those are refused to
    // other pages as well.
    bool changes;
};

// Capture-free lambdas convert to RequestHandler, so handlers that take no query fit the same
// table.
const CRequestRoute kRoutes[] = {
    {"/ajax_get_msettings", [](mg_connection* c, const std::string&) { CHttpServer::sendMediaSettings(c); }, false},
    {"/ajax_get_defaults", [](mg_connection* c, const std::string&) { CHttpServer::sendDefaults(c); }, false},
    {"/ajax_get_authinfo", [](mg_connection* c, const std::string&) { CHttpServer::sendAuthInfo(c); }, true},
    {"/ajax_get_pinstate", &CHttpServer::sendPinState, false},
    {"/ajax_get_currentpin", [](mg_connection* c, const std::string&) { CHttpServer::sendCurrentPin(c); }, true},
    {"/ajax_change_auth", &CHttpServer::handleChangeAuthInfo, true},
    {"/ajax_change_language", &CHttpServer::handleChangeInterfaceLanguage, true},
    {"/ajax_change_servername", &CHttpServer::handleChangeServerName, true},
    {"/ajax_zadivuzed_control", &CHttpServer::handleZadivUzedControl, true},
    {"/ajax_check_updates", [](mg_connection* c, const std::string&) { CHttpServer::handleCheckUpdates(c); }, true},
    {"/ajax_recreate_mainfolder", [](mg_connection* c, const std::string&) { CHttpServer::handleRecreateStorage(c); },
     true},
    {"/ajax_get_devinfo", [](mg_connection* c, const std::string&) { CHttpServer::sendDevicesInfo(c); }, false},
    {"/ajax_change_dsettings", &CHttpServer::handleChangeDevicesSettings, true},
    {"/ajax_unlink_device", &CHttpServer::handleUnlinkDevice, true},
    {"/ajax_change_mainfolder", &CHttpServer::handleChangeMainFolder, true},
    {"/ajax_load_subdirs", &CHttpServer::sendSubDirectories, false},
    {"/ajax_load_files", &CHttpServer::sendFileList, false},
    {"/ajax_get_logical_drives", [](mg_connection* c, const std::string&) { CHttpServer::sendLogicalDrives(c); },
     false},
};

const CRequestRoute* FindRoute(const std::string& path)
{
    for (const CRequestRoute& route : kRoutes) {
        // Exact match on the path alone; the query is not part of local_uri, and
        // "/ajax_get_defaults/" finds no route and goes to the static files.
        if (path == route.path)
            return &route;
    }
    return nullptr;
}

} // namespace

CHttpServer& CHttpServer::Instance()
{
    static CHttpServer instance;
    return instance;
}

// rand is seeded once, when Instance() first builds the single instance.
CHttpServer::CHttpServer() : m_pContext(nullptr) { srand(static_cast<unsigned>(time(nullptr))); }

bool CHttpServer::StartHttpServer(const CDataHttpOptions& options)
{
    utils::CAutoLock lock(m_Mutex);
    // A second start would lose the handle of the server that runs.
    if (m_pContext)
        return true;

    m_Options = options;
    const bool useSSL = m_Options.m_bUseHttpSSL;
    // civetweb reads a trailing "s" as a TLS port, so 443 becomes "443s"; only one port listens,
    // the HTTPS one when TLS is on.
    const std::string ports =
        useSSL ? std::to_string(m_Options.m_nHttpsPort) + "s" : std::to_string(m_Options.m_nHttpPort);
    m_strPortSuffix = ":" + std::to_string(m_Options.m_nHttpPort);
    m_strSSLPortSuffix = ":" + std::to_string(m_Options.m_nHttpsPort);
    // A relative certificate path is logged as a start failure with no civetweb message, and the
    // server is not started.
    if (useSSL && IsRelativeCertificatePath(m_Options.m_strCertPath)) {
        CKRLog::LogData(StartFailureLine(m_Options, std::string()));
        return true;
    }

    // Nothing under www runs as a script or is listed.
    const std::string documentRoot = GenerateWebFullName("www");
    const std::string workers = std::to_string(CPeerAdmission::nWorkers);
    // A request whose head has not arrived this long after a worker took it is closed; the
    // admission's watch closes it sooner while the workers run out.
    const std::string headTimeout = std::to_string(CPeerAdmission::nHeadTimeoutMs);
    // The list points into the local strings above, which stay alive until mg_start has read them;
    // it ends in a null pointer, as civetweb expects.
    std::vector<const char*> list = {"document_root", documentRoot.c_str(),
                                     "listening_ports", ports.c_str(),
                                     "num_threads", workers.c_str(),
                                     "connection_queue", kQueuedConnections,
                                     "ssi_pattern", "",
                                     "enable_directory_listing", "no",
                                     "request_timeout_ms", headTimeout.c_str(),
                                     "additional_header", kSecurityHeaders};
    if (useSSL) {
        list.push_back("ssl_certificate");
        list.push_back(m_Options.m_strCertPath.c_str());
        list.push_back("ssl_cipher_list");
        list.push_back(kTls12Ciphers);
    }
    list.push_back(nullptr);

    mg_callbacks callbacks;
    std::memset(&callbacks, 0, sizeof(callbacks));
    callbacks.begin_request = &CHttpServer::HTTPEventHandler;
    callbacks.init_ssl = &CHttpServer::InitSSLContext;
    callbacks.log_message = &CStartMessages::Collect;
    // The head watch starts before mg_start so it runs when the first connection arrives, and is
    // stopped again if the start fails.
    WebPeerAdmission().StartHeadWatch();
    // Begin and End bracket mg_start so the messages civetweb logs while starting are collected
    // into the failure line.
    CStartMessages::Begin();
    m_pContext = mg_start(&callbacks, nullptr, list.data());
    const std::string message = CStartMessages::End();
    // Returns false when the server runs and true when it did not start; m_pContext stays null
    // then, so a later call tries again.
    if (m_pContext)
        return false;
    WebPeerAdmission().StopHeadWatch();
    CKRLog::LogData(StartFailureLine(m_Options, message));
    return true;
}

void CHttpServer::StopHttpServer()
{
    utils::CAutoLock lock(m_Mutex);
    if (!m_pContext)
        return;
    mg_stop(m_pContext);
    WebPeerAdmission().StopHeadWatch();
    // Connections still queued at the stop are never closed by civetweb.
    WebPeerAdmission().Clear();
    {
        std::unique_lock<std::shared_mutex> sessions(rwlock);
        // Every session is zeroed under the exclusive lock, so no login outlives a stop.
        std::memset(m_sessions, 0, sizeof(m_sessions));
    }
    m_LoginThrottle.Clear();
    // A null context lets StartHttpServer run again.
    m_pContext = nullptr;
}

int CHttpServer::InitSSLContext(void* sslContext, void*)
{
    SSL_CTX* context = static_cast<SSL_CTX*>(sslContext);
    // The passphrase pointer points into m_Options.m_strCertPwd and is read when the certificate's
    // key is loaded; returning 0 lets civetweb go on with its own TLS setup.
    SSL_CTX_set_default_passwd_cb(context, ssl_password_callback);
    SSL_CTX_set_default_passwd_cb_userdata(context, const_cast<char*>(m_Options.m_strCertPwd.c_str()));
    return 0;
}

int ssl_password_callback(char* buffer, int size, int, void* userData)
{
    // Copies at most size-1 bytes and always terminates, so a longer passphrase is cut; a null
    // userData gives an empty one. The return is the copied length.
    if (size <= 0)
        return 0;
    const char* phrase = userData ? static_cast<const char*>(userData) : "";
    std::strncpy(buffer, phrase, static_cast<size_t>(size));
    buffer[size - 1] = '\0';
    return static_cast<int>(std::strlen(buffer));
}

int CHttpServer::HTTPEventHandler(mg_connection* conn)
{
    try {
        const mg_request_info* info = mg_get_request_info(conn);
        // Tells the admission that this peer's request head has arrived, before any routing.
        WebPeerAdmission().HeadArrived(CPeerAdmission::PeerKey(info->remote_addr), info->remote_port);
        return RouteRequest(conn);
    } catch (const std::exception& e) {
        const mg_request_info* info = mg_get_request_info(conn);
        CKRLog::LogData(std::string("Web request ") + (info && info->local_uri ? info->local_uri : "") +
                        " failed: " + e.what());
    }
    // Reached only when an exception escaped and was logged with its path. The empty 500 reply
    // returns 1, so civetweb treats the request as answered.
    static const std::string failed =
        std::string("HTTP/1.1 500 Internal Server Error\r\n") + kSecurityHeaders + "Content-Length: 0\r\n\r\n";
    mg_write(conn, failed.data(), failed.size());
    return 1;
}

int CHttpServer::RouteRequest(mg_connection* conn)
{
    const mg_request_info* info = mg_get_request_info(conn);
    const std::string path = info->local_uri;

    // The favicon is served before the TLS and login checks, so it needs no login; 0 leaves the
    // request to civetweb's files.
    if (path == "/favicon.ico")
        return SendStaticReplyItself(conn, info) ? 1 : 0;
    // Plain requests are redirected before the login check, so when TLS is on the login is asked
    // only over TLS.
    if (m_Options.m_bUseHttpSSL && !info->is_ssl) {
        redirectToSSL(conn, info);
        return 1;
    }
    // /query_status is answered to any client, logged in or not.
    if (path == "/query_status") {
        sendStatusInfo(conn);
        return 1;
    }
    if (!isClientAuthorized(conn, info)) {
        authorizeClient(conn, info);
        return 1;
    }
    const CRequestRoute* route = FindRoute(path);
    if (!route)
        return SendStaticReplyItself(conn, info) ? 1 : 0;
    // A changing route asked from anywhere but the page's own script gets the reply "1", and no
    // handler runs.
    if (route->changes && !isOwnPageRequest(conn)) {
        static const std::string refused = ajax_reply_start + "1";
        mg_write(conn, refused.data(), refused.size());
        return 1;
    }
    // A request with no query passes an empty string, never null.
    route->handler(conn, info->query_string ? info->query_string : "");
    return 1;
}

void CHttpServer::sendLongString(mg_connection* conn, const std::string& text)
{
    // A 20000-byte text goes out as 8000, 8000 and 4000 bytes; an empty text writes nothing.
    for (size_t offset = 0; offset < text.size(); offset += kLongStringPiece)
        mg_write(conn, text.data() + offset, std::min(kLongStringPiece, text.size() - offset));
}
