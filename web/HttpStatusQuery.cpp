#include "web/HttpServer.h"

#include <string>
#include <vector>

#include "platform/Functions.h"
#include "server/ServiceCore.h"
#include "web/HttpServFuncs.h"
#include "web/JSReply.h"

void CHttpServer::sendStatusInfo(mg_connection* conn)
{
    SendReplyStart(conn);
    CServerCore& core = CServerCore::Instance();
    core.CheckStorageFolder();
    const eServerState state = core.GetServerState();
    const bool enabled = core.IsZadivUzedEnabled();
    const std::vector<std::wstring> devices = core.GetCurrentSyncList();

    std::string body = std::string("[{'bZadivUzedStarted':'") + (enabled ? "true" : "false") + "','ServerState':'" +
                       std::to_string(static_cast<int>(state)) + "'";
    if (!devices.empty()) {
        body += ", 'Devices':[";
        for (size_t i = 0; i < devices.size(); ++i) {
            if (i)
                body += ",";
            body += "'" + escapeJSString(utf16_to_utf8(devices[i])) + "'";
        }
        body += "]";
    }
    SendReplyBody(conn, body + "}]");
}
