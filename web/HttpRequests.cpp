/*
 * Answers the admin page's settings requests. Each handler parses its query, reads or changes
 * state through CServerCore, CZadivUzedFacade or CSettingsManager, and replies with a number or
 * with one object inside square brackets. The admin login pair lives in the static m_Options,
 * shared with every request thread. It is therefore read under a shared lock on rwlock and
 * replaced under an exclusive one. A handler missing a parameter it needs answers kIncomplete
 * without changing anything.
 */
#include "web/HttpServer.h"

#include <mutex>
#include <string>

#include "media/devices/SettingsManager.h"
#include "media/ZadivUzedFacade.h"
#include "platform/Functions.h"
#include "server/EventDispatcher.h"
#include "server/ServiceConnection.h"
#include "server/ServiceCore.h"
#include "web/HttpServFuncs.h"
#include "web/JSReply.h"

namespace {

// Sent as one comma-separated text for the page to split.
const char kLanguages[] = "en,de,fi,pl,ru,tr,fr,cs,sv,zh-rCN,zh-rTW";
const char kSystemName[] = "LINUX";
// A request that lacks a parameter it needs, or carries an empty login or password, or a
// login name holding ':'.
const int kIncomplete = 1;

// The eServerState value written as its decimal number.
std::string StateText() { return std::to_string(static_cast<int>(CServerCore::Instance().GetServerState())); }

QueryParams Parse(const std::string& query)
{
    QueryParams params;
    parseQueryString(params, query);
    return params;
}

} // namespace

const char* const CHttpServer::strVersion = "1.0.0.0001";

void CHttpServer::sendMediaSettings(mg_connection* conn)
{
    SendReplyStart(conn);
    std::wstring folder = CZadivUzedFacade::Instance().GetMainFolderPathWStr();
    // Backslashes become forward slashes, so a path stored with either separator reaches the page
    // in one form.
    ReplaceAll(folder, L"\\", L"/");
    const std::wstring name = CServerCore::Instance().GetServerName();
    const std::string language = CSettingsManager::RetrieveInterfaceLanguage();
    SendReplyBody(conn, "[" +
                            JSObject({{"MainFolder", utf16_to_utf8(folder)},
                                      {"InterfaceLanguage", language},
                                      {"ServerName", utf16_to_utf8(name)}}) +
                            "]");
}

void CHttpServer::sendDefaults(mg_connection* conn)
{
    SendReplyStart(conn);
    // With protocol version 2.5 this reads "1.0.0.0001(pr. 2.5)".
    const std::string version = std::string(strVersion) + "(pr. " +
                                std::to_string(CServerConnection::nProtocolVersionMajor) + "." +
                                std::to_string(CServerConnection::nProtocolVersionMinor) + ")";
    SendReplyBody(conn, "[" +
                            JSObject({{"Languages", kLanguages},
                                      {"Version", version},
                                      {"State", StateText()},
                                      {"OS", kSystemName}}) +
                            "]");
}

void CHttpServer::sendAuthInfo(mg_connection* conn)
{
    SendReplyStart(conn);
    PinPause ended;
    // UpdatePINCode fills ended; a nonzero m_nWrongPins there picks the longer reply below.
    const std::string pin = CServerCore::Instance().UpdatePINCode(&ended);
    std::wstring login;
    {
        // handleChangeAuthInfo replaces the pair under the exclusive lock, so the name is copied
        // out under the shared lock and converted only after the lock is released.
        std::shared_lock<std::shared_mutex> lock(rwlock);
        login = m_Options.m_wstrAdminName;
    }
    // The password field is always sent empty; only the login name leaves the server.
    const std::string name = utf16_to_utf8(login);
    // After wrong PINs paused pairing, the reply says how many from how many addresses.
    const std::string object =
        ended.m_nWrongPins == 0
            ? JSObject({{"Login", name}, {"Password", ""}, {"PIN", pin}})
            : JSObject({{"Login", name},
                        {"Password", ""},
                        {"PIN", pin},
                        {"PausedWrongPins", std::to_string(ended.m_nWrongPins)},
                        {"PausedAddresses", std::to_string(ended.m_nAddresses)}});
    SendReplyBody(conn, "[" + object + "]");
}

void CHttpServer::handleChangeAuthInfo(mg_connection* conn, const std::string& query)
{
    SendReplyStart(conn);
    const QueryParams params = Parse(query);
    const std::wstring login = getAndDecodeSecretParam(params, "Login");
    const std::wstring password = getAndDecodeSecretParam(params, "Password");
    // A Basic login ends its name at the first ':', so a name holding one could never log in.
    if (login.empty() || password.empty() || login.find(L':') != std::wstring::npos) {
        SendReplyBody(conn, std::to_string(kIncomplete));
        return;
    }
    int result = 0;
    {
        // Held from the copy of the options in force until the new pair applies, so that two
        // changes cannot store one pair and apply the other.
        std::unique_lock<std::shared_mutex> lock(rwlock);
        CDataHttpOptions options = m_Options;
        options.m_wstrAdminName = login;
        options.m_wstrAdminPwd = password;
        // The pair is stored first, and m_Options changes only when SetHttpOptions returns 0. A
        // failed store leaves the old pair in force, and its nonzero code goes to the page.
        result = CSettingsManager::SetHttpOptions(options);
        if (result == 0) {
            m_Options.m_wstrAdminName = login;
            m_Options.m_wstrAdminPwd = password;
            // Whoever logged in with the old pair has to log in again; the owner who changed it goes on.
            endSessionsBut(getSession(conn));
        }
    }
    SendReplyBody(conn, std::to_string(result));
}

void CHttpServer::handleChangeInterfaceLanguage(mg_connection* conn, const std::string& query)
{
    SendReplyStart(conn);
    const QueryParams params = Parse(query);
    if (!hasQueryParam(params, "InterfaceLanguage")) {
        SendReplyBody(conn, std::to_string(kIncomplete));
        return;
    }
    const std::string language = getAndDecodeParamStr(params, "InterfaceLanguage");
    // An empty but present value is passed on to SetInterfaceLanguage as it is.
    SendReplyBody(conn, std::to_string(CZadivUzedFacade::Instance().SetInterfaceLanguage(language)));
}

void CHttpServer::handleChangeServerName(mg_connection* conn, const std::string& query)
{
    SendReplyStart(conn);
    const QueryParams params = Parse(query);
    if (!hasQueryParam(params, "newname")) {
        SendReplyBody(conn, std::to_string(kIncomplete));
        return;
    }
    const std::wstring name = getAndDecodeParam(params, "newname");
    // A present but empty name replies "0" without calling SetServerName.
    SendReplyBody(conn, name.empty() ? "0" : std::to_string(CServerCore::Instance().SetServerName(name)));
}

void CHttpServer::handleZadivUzedControl(mg_connection* conn, const std::string& query)
{
    SendReplyStart(conn);
    const QueryParams params = Parse(query);
    int result = kIncomplete;
    if (hasQueryParam(params, "SetZadivUzedEnabled"))
        result = CServerCore::Instance().EnableZadivUzed(getAndDecodeParam(params, "SetZadivUzedEnabled") == L"TRUE");
    // State is read after the change, so the page sees the state it caused; a missing parameter
    // gives Result 1 with the current state.
    SendReplyBody(conn, "[" + JSObject({{"Result", std::to_string(result)}, {"State", StateText()}}) + "]");
}

void CHttpServer::handleCheckUpdates(mg_connection* conn)
{
    SendReplyStart(conn);
    // The reply "0" only says the request was passed on; it does not wait for the check.
    EventDispatcher::Instance().SendNeedToCheckUpdates();
    sendLongString(conn, "0");
}

void CHttpServer::handleRecreateStorage(mg_connection* conn)
{
    SendReplyStart(conn);
    sendLongString(conn, std::to_string(CServerCore::Instance().RecreateMainFolder()));
}
