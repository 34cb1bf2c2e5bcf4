/*
 * Drives the process-wide CHttpServer singleton over loopback with raw HTTP requests built and
 * read by the WebClient helpers, and checks status codes, bodies and the exact login challenge.
 * The fixture stops any running server, starts it on fresh free ports with a given admin login,
 * and stops it after each test, because the singleton, its static session table and its port
 * suffixes outlive a single test. Sessions are written straight into CHttpServer::m_sessions under
 * CHttpServer::rwlock, so a test can present a valid cookie without a login exchange.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "common/ServiceProcess.h"
#include "platform/InstallSettings.h"
#include "platform/Functions.h"
#include "support/WebClient.h"
#include "web/HttpServer.h"

using namespace web_testing;

namespace {

class HttpServerTest : public ::testing::Test {
protected:
    void SetUp() override { Start(L"chief"); }
    // StartHttpServer returns false on success and true on failure, and it fails while a server
    // runs, so the stop must come first; a failed ASSERT here is fatal, and from SetUp that keeps
    // the test body from running.
    void Start(const std::wstring& login)
    {
        CHttpServer::Instance().StopHttpServer();
        m_port = testing_support::FreeLoopbackPort();
        CDataHttpOptions options;
        options.m_nHttpPort = m_port;
        options.m_nHttpsPort = testing_support::FreeLoopbackPort();
        options.m_wstrAdminName = login;
        ASSERT_FALSE(CHttpServer::Instance().StartHttpServer(options));
    }
    // Frees the port and, as StopEmptiesSessions shows, clears the session table, so the next test
    // starts from a stopped server.
    void TearDown() override { CHttpServer::Instance().StopHttpServer(); }

    // Extra header lines must each end in CRLF, as PlantSession's cookie does; the result is the
    // whole raw reply, head and body.
    std::string Get(const std::string& target, const std::string& headers = "") const
    {
        return PlainExchange(m_port, GetRequest(m_port, target, headers));
    }

    // Fills a slot the way a login does; the cookie header that presents it.
    static std::string PlantSession(int slot, time_t expire)
    {
        // The lock is exclusive because the server's threads read the same table under it.
        std::unique_lock<std::shared_mutex> lock(CHttpServer::rwlock);
        CHttpSession& session = CHttpServer::m_sessions[slot];
        // Clears whatever an earlier test left in the slot before any field is set.
        std::memset(&session, 0, sizeof(session));
        std::strcpy(session.user, "user");
        // The server's own generator makes the id, so it has the form the session check accepts;
        // the session test cuts 32 characters of it.
        CHttpServer::generate_session_id(session.id);
        session.expire = expire;
        return std::string("Cookie: session=") + session.id + "\r\n";
    }

    // Plain HTTP port of the server the last Start launched.
    int m_port = 0;
};

TEST_F(HttpServerTest, IconIsServedFromWwwBesideTheExecutableWithoutSession)
{
    // The icon under www beside the test executable must match the source tree's copy byte for
    // byte, so a missing or stale copy fails before any request.
    const std::string icon = ReadFile(GenerateWebFullName("www/favicon.ico"));
    ASSERT_FALSE(icon.empty());
    EXPECT_EQ(icon, ReadFile(std::string(KORVEL_SOURCE_DIR) + "/www/favicon.ico"));

    // A query string and a percent-encoded letter still reach the same file, and every form is
    // served with no cookie.
    for (const char* target : {"/favicon.ico", "/favicon.ico?v=2", "/%66avicon.ico"}) {
        SCOPED_TRACE(target);
        std::string reply = Get(target);
        EXPECT_EQ(200, StatusOf(reply));
        EXPECT_EQ(icon, BodyOf(reply));
    }
}

TEST_F(HttpServerTest, EveryOtherPathGetsTheLoginChallengeWithoutSession)
{
    // The open path matches exactly: a trailing slash, other case or a www prefix does not reach
    // the icon, and the status, settings and folder queries need a session too.
    for (const char* target : {"/", "/index.html", "/favicon.ico/", "/FAVICON.ICO", "/www/favicon.ico",
                               "/query_status/", "/Query_status", "/ajax_get_msettings",
                               "/ajax_load_subdirs?Folder=%2F", "/no/such/file.js"}) {
        SCOPED_TRACE(target);
        EXPECT_EQ(LoginChallenge(), Get(target));
    }
    // HEAD gets the challenge as well, in the form LoginChallenge builds when its second argument
    // is true.
    const std::string head = "HEAD / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    EXPECT_EQ(LoginChallenge("chief", true), PlainExchange(m_port, head));
}

TEST_F(HttpServerTest, ChallengeNamesTheInstallationsDefaultLogin)
{
    char pattern[] = "/tmp/korvel-web-install-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    const std::string file = std::string(pattern) + "/install.cfg";
    // A throwaway install.cfg that sets DefaultAdminName; the challenge must name that login.
    std::ofstream(file) << "[Root]\n    [Install]\n        {DefaultAdminName} = \"owner\"\n    [/Install]\n[/Root]\n";
    CInstallSettings::Initialize(utf8_to_utf16(file));
    Start(L"owner");
    std::string reply = Get("/");
    // CInstallSettings is pointed at a file that does not exist and the folder is removed before
    // the check, so later tests get no default from this file.
    CInstallSettings::Initialize(utf8_to_utf16(std::string(pattern) + "/absent.cfg"));
    EXPECT_EQ(std::system(("rm -rf '" + std::string(pattern) + "'").c_str()), 0);

    EXPECT_EQ(LoginChallenge("owner"), reply);
}

TEST_F(HttpServerTest, WritesWithoutSessionAreRefusedAndChangeNothing)
{
    const std::string target = "/planted.txt";
    // Each write method carries a five-byte body, and each must get the same challenge as a GET.
    for (const char* method : {"PUT", "DELETE", "MKCOL", "POST"}) {
        SCOPED_TRACE(method);
        std::string request = std::string(method) + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                              "Content-Length: 5\r\n\r\nhello";
        EXPECT_EQ(LoginChallenge(), PlainExchange(m_port, request));
    }
    // Nothing named planted.txt exists under www afterwards.
    EXPECT_TRUE(ReadFile(GenerateWebFullName("www" + target)).empty());
}

TEST_F(HttpServerTest, WwwIsNeverListedEvenWithSession)
{
    const std::string cookie = PlantSession(0, time(nullptr) + 60);
    // Even with a session, folder paths get 403 and name none of their files, while "/" still
    // serves index.html.
    for (const char* folder : {"/css/", "/js/"}) {
        SCOPED_TRACE(folder);
        std::string reply = Get(folder, cookie);
        EXPECT_EQ(403, StatusOf(reply));
        EXPECT_EQ(std::string::npos, reply.find(".css"));
        EXPECT_EQ(std::string::npos, reply.find(".js"));
    }
    EXPECT_EQ(ReadFile(GenerateWebFullName("www/index.html")), BodyOf(Get("/", cookie)));

    // The cookie's CRLF ends the last header and the extra CRLF ends the head; with Depth 1 a
    // listing would name the icon.
    std::string propfind = "PROPFIND / HTTP/1.1\r\nHost: 127.0.0.1\r\nDepth: 1\r\n" + cookie + "\r\n";
    EXPECT_EQ(std::string::npos, PlainExchange(m_port, propfind).find("favicon"));
}

TEST_F(HttpServerTest, SessionAdmitsStaticFilesAndOtherCaseIsNoRequestPath)
{
    const std::string cookie = PlantSession(3, time(nullptr) + 60);
    // With a session a missing file is a plain 404, and the upper-case spellings of the status and
    // settings queries are taken as file paths, so they are 404 too.
    EXPECT_EQ(404, StatusOf(Get("/no/such/file.js", cookie)));
    EXPECT_EQ(404, StatusOf(Get("/QUERY_STATUS", cookie)));
    EXPECT_EQ(404, StatusOf(Get("/AJAX_GET_MSETTINGS", cookie)));
}

TEST_F(HttpServerTest, SessionCheckAdmitsOnlyALiveUntamperedSessionAndExtendsIt)
{
    // Slot 5 lives 30 more seconds, slot 6 lapsed a second ago, and slot 7 expires in the current
    // second.
    const time_t now = time(nullptr);
    const std::string live = PlantSession(5, now + 30);
    // The id is the 32 characters after the cookie name; the tampered cookies below are built from
    // it.
    const std::string id = live.substr(std::strlen("Cookie: session="), 32);

    std::string lapsed = PlantSession(6, now - 1);
    std::string expiring = PlantSession(7, now);

    struct Case {
        const char* name;
        std::string headers;
        bool admitted;
    } cases[] = {
        {"live", live, true},
        {"live among other cookies", "Cookie: lang=en; session=" + id + "; x=1\r\n", true},
        {"lapsed", lapsed, false},
        {"in its expiry second", expiring, false},
        {"33 characters", "Cookie: session=" + id + "0\r\n", false},
        {"31 characters", "Cookie: session=" + id.substr(0, 31) + "\r\n", false},
        {"empty", "Cookie: session=\r\n", false},
        {"other cookie name", "Cookie: sessions=" + id + "\r\n", false},
        {"no cookie", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A missing file is the probe: an admitted session gets 404, a refused one the challenge.
        std::string reply = Get("/no/such/file.js", c.headers);
        if (c.admitted)
            EXPECT_EQ(404, StatusOf(reply));
        else
            EXPECT_EQ(LoginChallenge(), reply);
    }

    std::shared_lock<std::shared_mutex> lock(CHttpServer::rwlock);
    // Admitting slot 5 pushed its expiry to at least now plus kSessionLifetime, e.g. with now at
    // 1000 the planted 1030 becomes 1000 + kSessionLifetime or later, while refused slot 6 keeps
    // now - 1.
    EXPECT_GE(CHttpServer::m_sessions[5].expire, now + CHttpServer::kSessionLifetime);
    EXPECT_EQ(now - 1, CHttpServer::m_sessions[6].expire);
}

TEST_F(HttpServerTest, StopEmptiesSessionsAndClosesThePort)
{
    PlantSession(0, time(nullptr) + 60);
    // The first and the last slot are filled, so the check covers both ends of the table.
    PlantSession(CHttpServer::kSessionCount - 1, time(nullptr) + 60);
    CHttpServer::Instance().StopHttpServer();
    EXPECT_FALSE(PortAccepts(m_port));
    for (const CHttpSession& session : CHttpServer::m_sessions) {
        EXPECT_EQ(0, session.expire);
        EXPECT_STREQ("", session.id);
    }
    // A second stop on a stopped server, which TearDown repeats once more.
    CHttpServer::Instance().StopHttpServer();
}

TEST_F(HttpServerTest, StartWhileRunningFailsAndKeepsTheRunningServer)
{
    CDataHttpOptions other;
    other.m_nHttpPort = testing_support::FreeLoopbackPort();
    // A second start fails while the fixture's server runs: the new port never listens, the first
    // still serves, and m_strPortSuffix still names it.
    EXPECT_TRUE(CHttpServer::Instance().StartHttpServer(other));
    EXPECT_FALSE(PortAccepts(other.m_nHttpPort));
    EXPECT_EQ(200, StatusOf(Get("/favicon.ico")));
    EXPECT_EQ(":" + std::to_string(m_port), CHttpServer::m_strPortSuffix);
}

TEST(HttpServerStart, PortInUseFailsAndALaterStartSucceeds)
{
    // No fixture here, so this test stops the server itself at the end.
    const int port = testing_support::FreeLoopbackPort();
    int holder = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    // A socket already listening on the port makes the server's bind fail.
    ASSERT_EQ(0, bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof(address)));
    ASSERT_EQ(0, listen(holder, 1));

    CDataHttpOptions options;
    options.m_nHttpPort = port;
    options.m_nHttpsPort = 443;
    // The start fails, yet both port suffixes already hold the configured ports.
    EXPECT_TRUE(CHttpServer::Instance().StartHttpServer(options));
    EXPECT_EQ(":" + std::to_string(port), CHttpServer::m_strPortSuffix);
    EXPECT_EQ(":443", CHttpServer::m_strSSLPortSuffix);
    close(holder);

    // Once the holder is closed, the same options start the server and it serves the icon.
    EXPECT_FALSE(CHttpServer::Instance().StartHttpServer(options));
    EXPECT_EQ(200, StatusOf(PlainExchange(port, GetRequest(port, "/favicon.ico"))));
    CHttpServer::Instance().StopHttpServer();
}

} // namespace
