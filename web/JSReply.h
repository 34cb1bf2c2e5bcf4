#pragma once
#include <initializer_list>
#include <string>
#include <utility>

struct mg_connection;

// "{key:'value',...}" with every value escaped as a single-quoted JavaScript string.
std::string JSObject(std::initializer_list<std::pair<const char*, std::string>> pairs);

// The fixed start of every request-path reply.
void SendReplyStart(mg_connection* conn);
// The body as it stands, in one send.
void SendReplyBody(mg_connection* conn, const std::string& body);
