/*
 * Collects the first message civetweb logs between Begin and End into one string shared under a
 * file-level mutex, and builds the single log line for a start that failed. Begin must run before
 * the start, or Collect keeps nothing. End hands the message over and leaves the store empty for
 * the next start.
 */
#include "web/StartFailure.h"

#include <mutex>

#include "web/CertificateCheck.h"

namespace {

std::mutex g_Mutex;
bool g_bCollecting = false;
std::string g_strMessage;

} // namespace

void CStartMessages::Begin()
{
    std::lock_guard<std::mutex> lock(g_Mutex);
    g_bCollecting = true;
    g_strMessage.clear();
}

std::string CStartMessages::End()
{
    std::lock_guard<std::mutex> lock(g_Mutex);
    g_bCollecting = false;
    std::string message;
    message.swap(g_strMessage);
    return message;
}

int CStartMessages::Collect(const mg_connection*, const char* message)
{
    std::lock_guard<std::mutex> lock(g_Mutex);
    // Only the first non-null message during a start is kept. Later messages, and any that arrive
    // outside Begin and End, are dropped.
    if (g_bCollecting && g_strMessage.empty() && message)
        g_strMessage = message;
    return 1;
}

std::string StartFailureLine(const CDataHttpOptions& options, const std::string& civetwebMessage)
{
    const bool secure = options.m_bUseHttpSSL;
    // A certificate problem, checked only when TLS is on, takes the place of civetweb's message.
    std::string reason = secure ? CertificateProblem(options.m_strCertPath, options.m_strCertPwd) : std::string();
    if (reason.empty())
        reason = civetwebMessage.empty() ? "civetweb gave no reason" : civetwebMessage;
    return std::string("Web server could not serve ") + (secure ? "HTTPS" : "HTTP") + " on port " +
           std::to_string(secure ? options.m_nHttpsPort : options.m_nHttpPort) + ": " + reason;
}
