#include "web/HttpServer.h"

#include <civetweb.h>
#include <cstring>
#include <mutex>

#include "media/SettingsManager.h"
#include "platform/Functions.h"
#include "web/HttpServFuncs.h"

bool CHttpServer::isClientAuthorized(mg_connection* conn, const mg_request_info*)
{
    std::unique_lock<std::shared_mutex> lock(rwlock);
    CHttpSession* session = getSession(conn);
    if (!session)
        return false;
    char id[sizeof(session->id)];
    generate_session_id(id, session->random, session->user);
    if (std::strcmp(id, session->id) != 0)
        return false;
    session->expire = time(nullptr) + kSessionLifetime;
    return true;
}

CHttpSession* CHttpServer::getSession(mg_connection* conn)
{
    const char* cookies = mg_get_header(conn, "Cookie");
    char value[sizeof(CHttpSession::id)];
    if (!cookies || mg_get_cookie(cookies, "session", value, sizeof(value)) <= 0)
        return nullptr;
    const time_t now = time(nullptr);
    for (CHttpSession& session : m_sessions) {
        if (now < session.expire && std::strncmp(session.id, value, sizeof(session.id)) == 0)
            return &session;
    }
    return nullptr;
}

void CHttpServer::generate_session_id(char* buffer, const char* random, const char* user)
{
    const std::string randomText(random, strnlen(random, sizeof(CHttpSession::random)));
    const std::string userText(user, strnlen(user, sizeof(CHttpSession::user)));
    mg_md5(buffer, randomText.c_str(), userText.c_str(), nullptr);
}

void CHttpServer::authorizeClient(mg_connection* conn, const mg_request_info*)
{
    const std::string reply = "HTTP/1.1 401 Please Authenticate\r\n"
                              "WWW-Authenticate: Basic realm=\"Please use User Name: \"" +
                              utf16_to_utf8(CSettingsManager::GetDefaultAdminName()) + "\" to access the server\"\r\n\r\n";
    mg_write(conn, reply.data(), reply.size());
}

void CHttpServer::redirectToSSL(mg_connection* conn, const mg_request_info* info)
{
    const char* host = mg_get_header(conn, "Host");
    if (!host) {
        static const char reply[] = "HTTP/1.1 500 Error\r\n\r\nHost: header is not set";
        mg_write(conn, reply, sizeof(reply) - 1);
        return;
    }
    std::string domain;
    std::string page;
    getDomainAndPagePartsFromURL(host, domain, page);
    const std::string reply = "HTTP/1.1 302 Found\r\nLocation: https://" + domain + m_strSSLPortSuffix +
                              encodeURLPath(info->local_uri) + "\r\n\r\n";
    mg_write(conn, reply.data(), reply.size());
}
