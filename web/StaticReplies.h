#pragma once

struct mg_connection;
struct mg_request_info;

// Answers the requests of a session whose reply from civetweb would lack the security headers:
// OPTIONS, and a folder of www named without its closing slash (redirected to the name with
// it). False for every other request, which civetweb serves.
bool SendStaticReplyItself(mg_connection* conn, const mg_request_info* info);
