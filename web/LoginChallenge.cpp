/*
 * Builds the 401 answer that makes a browser ask for the administrator's name and password, with a
 * short HTML page shown when the dialog is cancelled. Realm picks the realm text from the login in
 * force, read under CHttpServer::rwlock, and SendChallenge puts it with the security headers and
 * the page into one write.
 */
#include "web/LoginChallenge.h"

#include <civetweb.h>
#include <cstring>
#include <mutex>
#include <string>

#include "media/devices/SettingsManager.h"
#include "platform/Functions.h"
#include "web/HttpServer.h"
#include "web/ResponseHeaders.h"

namespace {

// What a browser shows when the login dialog is cancelled or the pair is refused.
const char kChallengePage[] =
    "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\">"
    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
    "<meta name=\"color-scheme\" content=\"light dark\"><title>KorvelSync: log in</title></head>"
    "<body><main><h1>Log in to KorvelSync</h1>"
    "<p>Log in with the administrator's name and password. Reload this page to try again.</p></main></body></html>";

// A login that is no longer the default one is not given away to whoever asks.
std::string Realm()
{
    std::wstring login;
    {
        // The login is only copied under the shared lock; the comparison and text building run
        // after it is released.
        std::shared_lock<std::shared_mutex> lock(CHttpServer::rwlock);
        login = CHttpServer::m_Options.m_wstrAdminName;
    }
    const std::wstring defaultLogin = CSettingsManager::GetDefaultAdminName();
    // Any changed login gets a neutral realm; only the default login is spelled out.
    if (login != defaultLogin)
        return "Please log in to access the server";
    return "Please use User Name: \"" + utf16_to_utf8(defaultLogin) + "\" to access the server";
}

} // namespace

void SendChallenge(mg_connection* conn, const mg_request_info* info)
{
    // HEAD gets the same headers, Content-Length included, but no body.
    const bool withBody = std::strcmp(info->request_method, "HEAD") != 0;
    const std::string reply = "HTTP/1.1 401 Please Authenticate\r\n"
                              "WWW-Authenticate: Basic realm=\"" +
                              Realm() +
                              "\"\r\n"
                              "Content-Type: text/html; charset=utf-8\r\n" +
                              kSecurityHeaders + "Content-Length: " + std::to_string(sizeof(kChallengePage) - 1) +
                              "\r\n\r\n" + (withBody ? kChallengePage : "");
    mg_write(conn, reply.data(), reply.size());
}
