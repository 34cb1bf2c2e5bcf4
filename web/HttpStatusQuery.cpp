#include "web/HttpServer.h"

#include <civetweb.h>

// The status answer needs the server state and the syncing devices from the server core;
// until the core reports them the query is answered like a request without a session.
void CHttpServer::sendStatusInfo(mg_connection* conn) { authorizeClient(conn, mg_get_request_info(conn)); }
