/*
 * Keeps the web front end's login sessions and answers requests that bring none. A Basic login
 * goes through authorizeClient: the throttle, then areLoginPasswordValid, which reads the login
 * generation together with the pair, then the optional hook, then OpenSession, which fills a slot
 * only if that generation is unchanged, and finally a 302 that sets the session cookie. Later
 * requests are admitted by isClientAuthorized, which finds the cookie's slot through getSession
 * and renews its expiry and use count. getSession, newSession and endSessionsBut take no lock
 * themselves; their callers here hold rwlock for writing.
 */
#include "web/HttpServer.h"

#include <civetweb.h>
#include <cstring>
#include <mutex>
#include <openssl/crypto.h>

#include "platform/Functions.h"
#include "server/OsRandom.h"
#include "web/HttpServFuncs.h"
#include "web/LoginChallenge.h"
#include "web/ResponseHeaders.h"
#include "web/base64.h"

namespace {

const char kSessionCookie[] = "session";
const char kSessionUser[] = "user";
const char kOwnPageHeader[] = "X-Requested-With";
const char kOwnPageValue[] = "XMLHttpRequest";

// The value of the first header named exactly so (letter case significant), or null.
const char* ExactHeader(const mg_request_info* info, const char* name)
{
    // Compared with strcmp rather than civetweb's case-insensitive mg_get_header, so only a header
    // spelt exactly "Authorization" is taken.
    for (int i = 0; i < info->num_headers; ++i) {
        if (std::strcmp(info->http_headers[i].name, name) == 0)
            return info->http_headers[i].value;
    }
    return nullptr;
}

// The host part of the "Host" header, the port suffix and the request target (the path and
// any query), every byte that could end or bend a header line percent-encoded.
std::string RedirectLocation(mg_connection* conn, const mg_request_info* info, bool secure)
{
    const char* host = mg_get_header(conn, "Host");
    // Without a Host header there is no address to build, and the location is empty.
    if (!host)
        return std::string();
    std::string domain;
    std::string page;
    getDomainAndPagePartsFromURL(host, domain, page);
    std::string location = (secure ? "https://" : "http://") + encodeURLHost(domain) +
                           (secure ? CHttpServer::m_strSSLPortSuffix : CHttpServer::m_strPortSuffix) +
                           encodeURLPath(info->local_uri);
    if (info->query_string)
        location += "?" + encodeURLQuery(info->query_string);
    return location;
}

// Takes a free slot for a new session, or the slot of the session used least recently; false,
// opening none, when the sessions have been ended since the pair was checked at generation.
bool OpenSession(char id[sizeof(CHttpSession::id)], unsigned long long generation)
{
    // Held for writing across the generation check and the filling of the slot, so no
    // endSessionsBut can run between them and no two logins fill one slot at once.
    std::unique_lock<std::shared_mutex> lock(CHttpServer::rwlock);
    // The sessions were ended after the pair was read, for example generation 3 read but 4 now, so
    // no session opens.
    if (generation != CHttpServer::m_nLoginGeneration)
        return false;
    CHttpSession* session = CHttpServer::newSession();
    // A new session lives kSessionLifetime seconds; each request it admits pushes the expiry
    // further in isClientAuthorized.
    session->expire = time(nullptr) + CHttpServer::kSessionLifetime;
    // Pre-increment gives every use a distinct, rising number, which newSession compares to find
    // the least recently used slot.
    session->lastUse = ++CHttpServer::m_nSessionUses;
    // The whole field is cleared, so no byte of an earlier session's user remains after the NUL.
    std::memset(session->user, 0, sizeof(session->user));
    std::strcpy(session->user, kSessionUser);
    CHttpServer::generate_session_id(session->id);
    // Copied out while still locked, because once the lock drops another login may take this slot.
    std::memcpy(id, session->id, sizeof(session->id));
    return true;
}

} // namespace

unsigned long long CHttpServer::m_nLoginGeneration = 0;
std::atomic<void (*)()> CHttpServer::m_pLoginChecked{nullptr};

bool CHttpServer::isClientAuthorized(mg_connection* conn, const mg_request_info*)
{
    // Taken for writing, not reading, because a found session's expiry and lastUse are changed.
    std::unique_lock<std::shared_mutex> lock(rwlock);
    CHttpSession* session = getSession(conn);
    if (!session)
        return false;
    // Sliding expiry: each admitted request gives the session another kSessionLifetime seconds,
    // independent of the cookie's max-age of kCookieMaxAge.
    session->expire = time(nullptr) + kSessionLifetime;
    session->lastUse = ++m_nSessionUses;
    return true;
}

CHttpSession* CHttpServer::getSession(mg_connection* conn)
{
    const char* cookies = mg_get_header(conn, "Cookie");
    char value[sizeof(CHttpSession::id)] = {};
    // A missing or empty session cookie, or one too long for the buffer, makes mg_get_cookie
    // answer zero or less, and no slot is searched.
    if (!cookies || mg_get_cookie(cookies, kSessionCookie, value, sizeof(value)) <= 0)
        return nullptr;
    const time_t now = time(nullptr);
    for (CHttpSession& session : m_sessions) {
        // The time test skips empty slots (expire 0) and expired ones; CRYPTO_memcmp takes the
        // same time whatever bytes differ, and the compared length includes the NUL, so only all
        // 32 digits matching counts.
        if (now < session.expire && CRYPTO_memcmp(session.id, value, sizeof(session.id)) == 0)
            return &session;
    }
    return nullptr;
}

void CHttpServer::endSessionsBut(const CHttpSession* kept)
{
    for (CHttpSession& session : m_sessions) {
        if (&session != kept)
            std::memset(&session, 0, sizeof(session));
    }
    // Raising the generation makes OpenSession refuse every login whose pair was checked before
    // this call.
    ++m_nLoginGeneration;
}

CHttpSession* CHttpServer::newSession()
{
    const time_t now = time(nullptr);
    // Tracks the lowest lastUse among the live slots; it is the answer only when the loop finds no
    // free slot.
    CHttpSession* leastRecent = &m_sessions[0];
    for (CHttpSession& session : m_sessions) {
        // An empty or expired slot is taken at once, so the least-used search only decides when
        // all kSessionCount slots are live.
        if (session.expire == 0 || session.expire < now)
            return &session;
        if (session.lastUse < leastRecent->lastUse)
            leastRecent = &session;
    }
    return leastRecent;
}

void CHttpServer::generate_session_id(char* buffer)
{
    static const char digits[] = "0123456789abcdef";
    unsigned char bytes[16];
    // Each of the 16 bytes becomes two digits, high nibble first; for example byte 0x3c gives
    // "3c".
    GetOsRandomBytes(bytes, sizeof(bytes));
    for (size_t i = 0; i < sizeof(bytes); ++i) {
        buffer[2 * i] = digits[bytes[i] >> 4];
        buffer[2 * i + 1] = digits[bytes[i] & 0x0F];
    }
    buffer[2 * sizeof(bytes)] = '\0';
    // The raw bytes are wiped from the stack once encoded.
    OPENSSL_cleanse(bytes, sizeof(bytes));
}

void CHttpServer::authorizeClient(mg_connection* conn, const mg_request_info* info)
{
    const char* authorization = ExactHeader(info, "Authorization");
    if (!authorization) {
        SendChallenge(conn, info);
        return;
    }
    const CLoginThrottle::Clock::time_point now = CLoginThrottle::Clock::now();
    // A throttled address gets the challenge without its pair being checked or counted as a
    // failure.
    if (!m_LoginThrottle.MayTry(info->remote_addr, now)) {
        SendChallenge(conn, info);
        return;
    }
    unsigned long long generation = 0;
    if (!areLoginPasswordValid(authorization, &generation)) {
        // Only a pair actually checked and refused counts toward the throttle.
        m_LoginThrottle.Failed(info->remote_addr, now);
        SendChallenge(conn, info);
        return;
    }
    m_LoginThrottle.Succeeded(info->remote_addr);
    // Loaded once; the hook runs in the gap between the check and OpenSession, which is where a
    // concurrent endSessionsBut is caught by the generation test.
    if (void (*checked)() = m_pLoginChecked.load())
        checked();

    char id[sizeof(CHttpSession::id)];
    // The pair was changed meanwhile: the browser is asked for the new one.
    if (!OpenSession(id, generation)) {
        SendChallenge(conn, info);
        return;
    }
    // The redirect's scheme follows the SSL setting, not the scheme this request came in on.
    const bool secure = m_Options.m_bUseHttpSSL;
    // Secure is added only when this request itself came over TLS.
    const std::string reply = std::string("HTTP/1.1 302 Found\r\nSet-Cookie: ") + kSessionCookie + "=" + id +
                              "; max-age=" + std::to_string(kCookieMaxAge) + "; HttpOnly; SameSite=Strict" +
                              (info->is_ssl ? "; Secure" : "") + "\r\nLocation: " +
                              RedirectLocation(conn, info, secure) + "\r\n" + kSecurityHeaders + "\r\n";
    mg_write(conn, reply.data(), reply.size());
}

bool CHttpServer::areLoginPasswordValid(const std::string& authorization, unsigned long long* generation)
{
    // Five characters or fewer carry no pair; otherwise everything after the first six, the length
    // of "Basic ", is decoded.
    if (authorization.size() <= 5)
        return false;
    const std::string decoded = base64_decode(authorization.size() > 6 ? authorization.substr(6) : std::string());
    const size_t colon = decoded.find(':');
    // Only the first colon splits, so a password may itself contain colons.
    if (colon == std::string::npos)
        return false;
    const std::wstring login = utf8_to_utf16_silent(decoded.substr(0, colon));
    const std::wstring password = utf8_to_utf16_silent(decoded.substr(colon + 1));
    // A shared lock lets logins check pairs side by side, and the generation is read together with
    // the pair it was checked against.
    std::shared_lock<std::shared_mutex> lock(rwlock);
    if (generation)
        *generation = m_nLoginGeneration;
    return login == m_Options.m_wstrAdminName && password == m_Options.m_wstrAdminPwd;
}

bool CHttpServer::isOwnPageRequest(mg_connection* conn)
{
    const char* value = mg_get_header(conn, kOwnPageHeader);
    return value && std::strcmp(value, kOwnPageValue) == 0;
}

void CHttpServer::redirectToSSL(mg_connection* conn, const mg_request_info* info)
{
    if (!mg_get_header(conn, "Host")) {
        // Built once: a 500 with a short text, as there is no host to redirect to.
        static const std::string reply =
            std::string("HTTP/1.1 500 Error\r\n") + kSecurityHeaders + "\r\nHost: header is not set";
        mg_write(conn, reply.data(), reply.size());
        return;
    }
    const std::string reply =
        "HTTP/1.1 302 Found\r\nLocation: " + RedirectLocation(conn, info, true) + "\r\n" + kSecurityHeaders + "\r\n";
    mg_write(conn, reply.data(), reply.size());
}
