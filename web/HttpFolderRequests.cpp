/*
 * Serves the folder chooser and the main-folder move of the admin page. Each handler parses its
 * query and asks CServerCore or the Linux folder listings in HttpServFuncs for an answer. It then
 * writes that answer after SendReplyStart. Listings come out as arrays of single-quoted objects,
 * or as an empty body when the folder cannot be opened.
 */
#include "web/HttpServer.h"

#include <string>

#include "platform/Functions.h"
#include "server/ServiceCore.h"
#include "web/HttpServFuncs.h"
#include "web/JSReply.h"

void CHttpServer::handleChangeMainFolder(mg_connection* conn, const std::string& query)
{
    SendReplyStart(conn);
    QueryParams params;
    parseQueryString(params, query);
    const std::wstring folder = getAndDecodeParam(params, "MainFolder");
    CServerCore& core = CServerCore::Instance();
    if (!folder.empty()) {
        SendReplyBody(conn, std::to_string(core.MoveMainFolder(folder)));
        return;
    }
    // With no folder given, a move is begun and at once ended only to learn whether one would be
    // refused: 0 answers "ResendData", and any other value is sent as the refusal code.
    const int refused = core.BeginMainFolderMove();
    if (refused == 0)
        core.EndMainFolderMove();
    SendReplyBody(conn, refused == 0 ? "ResendData" : std::to_string(refused));
}

void CHttpServer::sendSubDirectories(mg_connection* conn, const std::string& query)
{
    SendReplyStart(conn);
    QueryParams params;
    parseQueryString(params, query);
    const std::wstring folder = getAndDecodeParam(params, "Folder");
    if (!folder.empty())
        sendLongString(conn, GetSubfolderJSONLnx(utf16_to_utf8(folder)));
}

void CHttpServer::sendFileList(mg_connection* conn, const std::string& query)
{
    SendReplyStart(conn);
    QueryParams params;
    parseQueryString(params, query);
    sendLongString(conn, getFileListJSONLnx(utf16_to_utf8(getAndDecodeParam(params, "Folder"))));
}

void CHttpServer::sendLogicalDrives(mg_connection* conn)
{
    SendReplyStart(conn);
    std::string body = "[";
    for (const std::string& root : GetListOfFixedDrives()) {
        // The body holds more than "[" once an entry is in it, so every entry but the first gets a
        // comma before it.
        if (body.size() > 1)
            body += ",";
        body += JSObject({{"DriveLetter", root}});
    }
    SendReplyBody(conn, body + "]");
}
