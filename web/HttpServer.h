#pragma once
#include <ctime>
#include <shared_mutex>
#include <string>

#include "media/OptionRecords.h"
#include "platform/utils.h"

struct mg_connection;
struct mg_context;
struct mg_request_info;

// One login session slot; never used while the expiry is 0.
struct CHttpSession {
    char id[33];
    char random[20];
    char user[20];
    time_t expire;
};

// The web administration front end: one HTTP or HTTPS port served by civetweb.
class CHttpServer {
public:
    static CHttpServer& Instance();

    // True when the start failed; false when the server runs.
    bool StartHttpServer(const CDataHttpOptions& options);
    void StopHttpServer();

    // civetweb's request callback: non-zero when the request has been answered.
    static int HTTPEventHandler(mg_connection* conn);
    // civetweb's TLS set-up callback, run before the certificate and key are loaded.
    static int InitSSLContext(void* sslContext, void* userData);
    static void sendLongString(mg_connection* conn, const std::string& text);

    static void redirectToSSL(mg_connection* conn, const mg_request_info* info);
    static void sendStatusInfo(mg_connection* conn);

    // Sessions
    static bool isClientAuthorized(mg_connection* conn, const mg_request_info* info);
    static CHttpSession* getSession(mg_connection* conn);
    static void generate_session_id(char* buffer, const char* random, const char* user);
    static void authorizeClient(mg_connection* conn, const mg_request_info* info);

    static const int kSessionCount = 20;
    static const int kSessionLifetime = 120;

    static CDataHttpOptions m_Options;
    static utils::CAutoSection m_Mutex;
    static std::shared_mutex rwlock;
    static CHttpSession m_sessions[kSessionCount];
    static std::string m_strPortSuffix;
    static std::string m_strSSLPortSuffix;
    static const std::string ajax_reply_start;

private:
    CHttpServer();
    CHttpServer(const CHttpServer&) = delete;
    CHttpServer& operator=(const CHttpServer&) = delete;

    mg_context* m_pContext;
};

// Hands the private key's pass phrase (the user data) to TLS; the length now in the buffer.
int ssl_password_callback(char* buffer, int size, int rwflag, void* userData);
