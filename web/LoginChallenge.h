#pragma once

struct mg_connection;
struct mg_request_info;

// The 401 Basic challenge with a page that says how to log in (no page for HEAD). Its realm
// names the default login only while that is the login in force; takes CHttpServer::rwlock
// for reading.
void SendChallenge(mg_connection* conn, const mg_request_info* info);
