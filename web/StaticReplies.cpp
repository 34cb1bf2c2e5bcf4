/*
 * Writes raw HTTP replies that carry the security headers for two requests civetweb would
 * otherwise answer. The first is OPTIONS. The second names a folder under www without its closing
 * slash and is redirected to the slashed name, with its query kept and encoded. Every other
 * request returns false and is left to civetweb.
 */
#include "web/StaticReplies.h"

#include <civetweb.h>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include "platform/Functions.h"
#include "web/HttpServFuncs.h"
#include "web/ResponseHeaders.h"

namespace {

bool IsFolderWithoutSlash(const std::string& path)
{
    if (path.empty() || path.back() == '/')
        return false;
    struct stat status;
    // The request path is looked up under www on disk. A missing entry, or one that is not a
    // directory, gives false.
    return stat(GenerateWebFullName("www" + path).c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

void Send(mg_connection* conn, const std::string& reply) { mg_write(conn, reply.data(), reply.size()); }

} // namespace

bool SendStaticReplyItself(mg_connection* conn, const mg_request_info* info)
{
    if (std::strcmp(info->request_method, "OPTIONS") == 0) {
        Send(conn, std::string("HTTP/1.1 200 OK\r\nAllow: GET, HEAD, OPTIONS\r\n") + kSecurityHeaders +
                       "Content-Length: 0\r\n\r\n");
        return true;
    }
    const std::string path = info->local_uri;
    if (!IsFolderWithoutSlash(path))
        return false;
    std::string location = encodeURLPath(path) + "/";
    if (info->query_string)
        location += "?" + encodeURLQuery(info->query_string);
    Send(conn, "HTTP/1.1 301 Moved Permanently\r\nLocation: " + location + "\r\n" + kSecurityHeaders +
                   "Content-Length: 0\r\n\r\n");
    return true;
}
