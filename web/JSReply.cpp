/*
 * Builds and sends the bodies of the page's script requests: the shared reply start first, then
 * the body written as it stands.
 */
#include "web/JSReply.h"

#include <civetweb.h>

#include "web/HttpServFuncs.h"
#include "web/HttpServer.h"

std::string JSObject(std::initializer_list<std::pair<const char*, std::string>> pairs)
{
    std::string text = "{";
    for (const std::pair<const char*, std::string>& pair : pairs) {
        // Commas go only between pairs; keys are written unquoted and unescaped, and an empty list
        // gives "{}".
        if (text.size() > 1)
            text += ",";
        text += std::string(pair.first) + ":'" + escapeJSString(pair.second) + "'";
    }
    return text + "}";
}

void SendReplyStart(mg_connection* conn)
{
    mg_write(conn, CHttpServer::ajax_reply_start.data(), CHttpServer::ajax_reply_start.size());
}

void SendReplyBody(mg_connection* conn, const std::string& body)
{
    if (!body.empty())
        mg_write(conn, body.data(), body.size());
}
