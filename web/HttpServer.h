#pragma once
#include <atomic>
#include <ctime>
#include <shared_mutex>
#include <string>

#include "media/devices/OptionRecords.h"
#include "platform/utils.h"
#include "web/LoginThrottle.h"

struct mg_connection;
struct mg_context;
struct mg_request_info;

// One login session slot; never used while the expiry is 0.
struct CHttpSession {
    char id[33];
    char user[20];
    time_t expire;
    // CHttpServer::m_nSessionUses at the login or the request that used it last.
    unsigned long long lastUse;
};

// The web administration front end: one HTTP or HTTPS port served by civetweb.
class CHttpServer {
public:
    static CHttpServer& Instance();

    // True when the start failed, logged in one line that says what could not be served and
    // why; false when the server runs. Takes m_Mutex.
    bool StartHttpServer(const CDataHttpOptions& options);
    void StopHttpServer();

    // civetweb's request callback: non-zero when the request has been answered.
    // Whatever a handler throws is logged and answered with HTTP status 500.
    static int HTTPEventHandler(mg_connection* conn);
    // Answers the request by its path; may throw.
    static int RouteRequest(mg_connection* conn);
    // civetweb's TLS set-up callback, run before the certificate and key are loaded.
    static int InitSSLContext(void* sslContext, void* userData);
    static void sendLongString(mg_connection* conn, const std::string& text);
    // CheckCertificate's answer for the PEM file and pass phrase.
    static bool IsCertificateValid(const std::string& path, const std::string& passPhrase);

    static void redirectToSSL(mg_connection* conn, const mg_request_info* info);

    // Sessions and login
    static bool isClientAuthorized(mg_connection* conn, const mg_request_info* info);
    static CHttpSession* getSession(mg_connection* conn);
    // Empties every slot but kept's (which may be null), and no login whose pair was checked
    // before opens a session after; expects rwlock held for writing.
    static void endSessionsBut(const CHttpSession* kept);
    // A free slot, or when every slot is live the one of the session used least recently.
    static CHttpSession* newSession();
    // 32 lower-case hexadecimal digits of 128 bits from the operating system, and a NUL.
    static void generate_session_id(char* buffer);
    static void authorizeClient(mg_connection* conn, const mg_request_info* info);
    // Takes rwlock for reading; the login generation it read the pair at goes to generation.
    static bool areLoginPasswordValid(const std::string& authorization, unsigned long long* generation = nullptr);
    // True when the request carries the header that only the page's own script sends.
    static bool isOwnPageRequest(mg_connection* conn);

    // Status, settings and control requests
    static void sendStatusInfo(mg_connection* conn);
    static void sendMediaSettings(mg_connection* conn);
    static void sendDefaults(mg_connection* conn);
    static void sendAuthInfo(mg_connection* conn);
    // The state of the PIN "PIN" that the page shows; draws no PIN.
    static void sendPinState(mg_connection* conn, const std::string& query);
    // The PIN in force; draws none, so that every open page's PIN keeps pairing.
    static void sendCurrentPin(mg_connection* conn);
    static void handleChangeAuthInfo(mg_connection* conn, const std::string& query);
    static void handleChangeInterfaceLanguage(mg_connection* conn, const std::string& query);
    static void handleChangeServerName(mg_connection* conn, const std::string& query);
    static void handleZadivUzedControl(mg_connection* conn, const std::string& query);
    static void handleCheckUpdates(mg_connection* conn);
    static void handleRecreateStorage(mg_connection* conn);

    // Device and folder requests
    static void sendDevicesInfo(mg_connection* conn);
    static void handleChangeDevicesSettings(mg_connection* conn, const std::string& query);
    // "101" while busy, syncing or while the device has a connection.
    static void handleUnlinkDevice(mg_connection* conn, const std::string& query);
    // Under the server core's busy state for the whole move; a move asked for while one runs
    // is answered 101 at once.
    static void handleChangeMainFolder(mg_connection* conn, const std::string& query);
    static void sendSubDirectories(mg_connection* conn, const std::string& query);
    static void sendFileList(mg_connection* conn, const std::string& query);
    static void sendLogicalDrives(mg_connection* conn);

    static constexpr int kSessionCount = 20;
    static constexpr int kSessionLifetime = 120;
    static constexpr int kCookieMaxAge = 3600;
    // The version text of "/ajax_get_defaults".
    static const char* const strVersion;

    static CDataHttpOptions m_Options;
    static utils::CAutoSection m_Mutex;
    static std::shared_mutex rwlock;
    static CHttpSession m_sessions[kSessionCount];
    // Counts the logins and the requests admitted by a session, under rwlock.
    static unsigned long long m_nSessionUses;
    // Counts the ends of sessions by endSessionsBut, under rwlock: a login opens its session
    // only at the generation its pair was checked at.
    static unsigned long long m_nLoginGeneration;
    // Called, when set, between a login's check of its pair and the opening of its session.
    static std::atomic<void (*)()> m_pLoginChecked;
    static CLoginThrottle m_LoginThrottle;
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
