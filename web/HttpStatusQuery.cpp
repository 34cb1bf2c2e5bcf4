/*
 * Answers the status request with a one-object array in JavaScript notation: whether the ZadivUzed
 * feature is on, the server state as a number, for a lost storage folder whether the folder now at
 * its path is empty, and the devices being synced.
 */
#include "web/HttpServer.h"

#include <string>
#include <vector>

#include <boost/filesystem/operations.hpp>

#include "media/store/FileSurveyor.h"
#include "platform/Functions.h"
#include "server/ServiceCore.h"
#include "web/HttpServFuncs.h"
#include "web/JSReply.h"

namespace {

// Whether the folder at the main folder's path, which is not the one that was lost, is empty.
std::string OtherFolderPart()
{
    boost::system::error_code ec;
    // The error-code form keeps a missing or unreadable folder from throwing; any error reports
    // "not empty".
    const bool empty = boost::filesystem::is_empty(CFileSurveyor::Instance().GetMainFolder(), ec);
    return std::string(", 'OtherFolder':'") + (empty && !ec ? "empty" : "not empty") + "'";
}

} // namespace

void CHttpServer::sendStatusInfo(mg_connection* conn)
{
    SendReplyStart(conn);
    CServerCore& core = CServerCore::Instance();
    const CMainFolderStamp::Presence presence = core.CheckStorageFolder();
    const eServerState state = core.GetServerState();
    const bool enabled = core.IsZadivUzedEnabled();
    const std::vector<std::wstring> devices = core.GetCurrentSyncList();

    std::string body = std::string("[{'bZadivUzedStarted':'") + (enabled ? "true" : "false") + "','ServerState':'" +
                       std::to_string(static_cast<int>(state)) + "'";
    // OtherFolder appears only when storage is lost and another folder stands at the main folder's
    // path.
    if (state == eServerStorageLost && presence == CMainFolderStamp::eOther)
        body += OtherFolderPart();
    // With no device syncing, the Devices key is left out, not sent as an empty list.
    if (!devices.empty()) {
        body += ", 'Devices':[";
        for (size_t i = 0; i < devices.size(); ++i) {
            if (i)
                body += ",";
            // Each name is converted to UTF-8 and escaped, so a quote in it cannot end the string.
            body += "'" + escapeJSString(utf16_to_utf8(devices[i])) + "'";
        }
        body += "]";
    }
    SendReplyBody(conn, body + "}]");
}
