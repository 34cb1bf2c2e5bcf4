/*
 * Checks the web server's login over real loopback sockets. Basic credentials are answered with a
 * 302 redirect that sets a session cookie, and that cookie then admits later requests. The fixture
 * restarts the singleton server on free ports with the pair chief/quib before each test and stops
 * it afterwards, while helpers send raw requests and split the replies into header lines, values
 * and session ids. Further tests cover header injection through the redirect, how the credential
 * header is parsed, session-id randomness, the fixed session table and its replacement order, the
 * per-address slowing of failed logins, and the header that changing requests need. Two tests race
 * a change of the pair against logins: one holds a login inside the server through its hook, and
 * one runs ten threads against the real service process.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <future>
#include <iostream>
#include <mutex>
#include <netinet/in.h>
#include <regex>
#include <set>
#include <sys/socket.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <boost/filesystem/operations.hpp>

#include "common/JoinedThreads.h"
#include "common/ServiceProcess.h"
#include "platform/Functions.h"
#include "platform/KRSettings.h"
#include "support/WebClient.h"
#include "web/HttpServer.h"
#include "web/base64.h"

using namespace web_testing;

namespace {

// Builds one complete header line ending in CR LF. The name is a parameter so that a test can send
// it in another case. The credentials are base64-encoded byte for byte, so UTF-8 or raw Latin-1
// bytes reach the server exactly as given.
std::string Basic(const std::string& credentials, const std::string& header = "Authorization")
{
    return header + ": Basic " +
           base64_encode(reinterpret_cast<const unsigned char*>(credentials.data()), credentials.size()) + "\r\n";
}

// The reply's header lines, without the status line, each without its CR LF.
std::vector<std::string> HeaderLines(const std::string& reply)
{
    std::vector<std::string> lines;
    // The header block ends at the first blank line. With none, end is npos and the loop runs to
    // the last CR LF, taking the rest of the text as the final line.
    const size_t end = reply.find("\r\n\r\n");
    // The first CR LF closes the status line. For "HTTP/1.1 200 OK\r\nA: 1\r\n\r\n", at is 15 and
    // end is 21. One pass takes the four characters from 17, "A: 1"; at then equals end, which
    // stops the loop.
    size_t at = reply.find("\r\n");
    while (at != std::string::npos && at < end) {
        const size_t next = reply.find("\r\n", at + 2);
        lines.push_back(reply.substr(at + 2, next - at - 2));
        at = next;
    }
    // An empty reply, or one with only a status line, gives an empty list.
    return lines;
}

// The lines that every answer ends its headers with.
std::vector<std::string> SecurityHeaderLines()
{
    // Wraps the shared header text in a status line and a closing CR LF, so that it splits exactly
    // like a real reply and whole header lists can be compared.
    return HeaderLines(std::string("HTTP/1.1 200 OK\r\n") + kSecurityHeaderLines + "\r\n");
}

// Returns the first header whose line starts with the exact, case-sensitive name followed by a
// colon and a space. An absent header and an empty value both give an empty string.
std::string HeaderValue(const std::string& reply, const std::string& name)
{
    for (const std::string& line : HeaderLines(reply)) {
        if (line.compare(0, name.size() + 2, name + ": ") == 0)
            return line.substr(name.size() + 2);
    }
    return std::string();
}

// The session id that a login redirect sets, or empty.
std::string SessionOf(const std::string& reply)
{
    std::smatch match;
    const std::string cookie = HeaderValue(reply, "Set-Cookie");
    // The cookie must match as a whole: any other lifetime, attribute or id length gives an empty
    // result, which the tests read as no session. The Secure flag is allowed but optional.
    static const std::regex pattern("session=([0-9a-f]{32}); max-age=3600; HttpOnly; SameSite=Strict(; Secure)?");
    return std::regex_match(cookie, match, pattern) ? match[1].str() : std::string();
}

// The request sent from another loopback address than 127.0.0.1.
std::string ExchangeFrom(const char* source, int port, const std::string& request)
{
    // Binding to source before connecting makes the server see that peer address, so the request
    // can stand for a second client. Any failure of bind, connect or send leaves the reply empty.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    timeval timeout = {3, 0};
    // A three-second receive timeout ends the read loop on a connection the server keeps open,
    // instead of hanging.
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    sockaddr_in local = {};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, source, &local.sin_addr);
    sockaddr_in remote = {};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(static_cast<uint16_t>(port));
    remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string reply;
    // MSG_NOSIGNAL keeps a connection the server closed from raising SIGPIPE in the test process.
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) == 0 &&
        connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof(remote)) == 0 &&
        send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        char buffer[4096];
        // Reads at most 100 times 4096 bytes, stopping early at end of stream, on error or on
        // timeout.
        for (int i = 0; i < 100; ++i) {
            const ssize_t got = recv(fd, buffer, sizeof(buffer), 0);
            if (got <= 0)
                break;
            reply.append(buffer, static_cast<size_t>(got));
        }
    }
    close(fd);
    return reply;
}

// Each test gets a server started with the default pair; m_port is its plain HTTP port.
class HttpLoginTest : public ::testing::Test {
protected:
    void SetUp() override { Start(L"chief", L"quib"); }
    void TearDown() override { CHttpServer::Instance().StopHttpServer(); }

    // Stops any running instance first, so a test may call this again midway to switch to another
    // pair on new ports. A false return from StartHttpServer is taken as a successful start.
    void Start(const std::wstring& login, const std::wstring& password)
    {
        CHttpServer::Instance().StopHttpServer();
        m_port = testing_support::FreeLoopbackPort();
        CDataHttpOptions options;
        options.m_nHttpPort = m_port;
        options.m_nHttpsPort = testing_support::FreeLoopbackPort();
        options.m_wstrAdminName = login;
        options.m_wstrAdminPwd = password;
        ASSERT_FALSE(CHttpServer::Instance().StartHttpServer(options));
    }

    std::string Get(const std::string& target, const std::string& headers = "") const
    {
        return PlainExchange(m_port, GetRequest(m_port, target, headers));
    }
    // Always sends chief:quib, which is accepted only while the fixture's default pair is in
    // force.
    std::string Login(const std::string& target = "/") const { return Get(target, Basic("chief:quib")); }

    int m_port = 0;
};

TEST_F(HttpLoginTest, CredentialsGiveARedirectWithACookieThatThenAdmits)
{
    // Without credentials, even a missing file gets the login challenge rather than 404.
    EXPECT_EQ(LoginChallenge(), Get("/no/such.js"));

    const std::string reply = Login("/no/such.js");
    EXPECT_EQ(302, StatusOf(reply));
    const std::string id = SessionOf(reply);
    ASSERT_EQ(32u, id.size()) << reply;
    std::vector<std::string> lines = {"Set-Cookie: session=" + id + "; max-age=3600; HttpOnly; SameSite=Strict",
                                      "Location: http://127.0.0.1:" + std::to_string(m_port) + "/no/such.js"};
    for (const std::string& line : SecurityHeaderLines())
        lines.push_back(line);
    EXPECT_EQ(lines, HeaderLines(reply));
    EXPECT_EQ("", BodyOf(reply));

    // A 404 shows that the cookie passed the login check and the request went on to look for the
    // file.
    EXPECT_EQ(404, StatusOf(Get("/no/such.js", "Cookie: session=" + id + "\r\n")));
    // The session table is static and shared with the server's threads, so it is read under the
    // shared lock.
    std::shared_lock<std::shared_mutex> lock(CHttpServer::rwlock);
    EXPECT_STREQ("user", CHttpServer::m_sessions[0].user);
    // Two seconds of slack allow for time passing between the login and this check.
    EXPECT_GE(CHttpServer::m_sessions[0].expire, time(nullptr) + CHttpServer::kSessionLifetime - 2);
}

TEST_F(HttpLoginTest, RedirectKeepsTheQuerySoTheRequestGoesOnUnchanged)
{
    const std::string target = "/ajax_zadivuzed_control?SetZadivUzedEnabled=TRUE&x=%26amp%3B";
    // Location repeats the target byte for byte, percent escapes included, and keeps even a
    // trailing empty query mark.
    EXPECT_EQ("http://127.0.0.1:" + std::to_string(m_port) + target, HeaderValue(Login(target), "Location"));
    EXPECT_EQ("http://127.0.0.1:" + std::to_string(m_port) + "/a?", HeaderValue(Login("/a?"), "Location"));
}

TEST_F(HttpLoginTest, NoRequestByteCanEndOrBendAHeaderLine)
{
    const std::string port = std::to_string(m_port);
    // In the expected Location, colon and equals in the path are escaped, while the query keeps
    // them. A fragment mark in the query becomes %23. Host bytes are percent-encoded, and any
    // port, scheme or path in Host gives way to the name with the configured port.
    const struct {
        const char* name;
        std::string target;
        std::string host;
        std::string location;
    } cases[] = {
        {"encoded CR LF in the path", "/a%0D%0ASet-Cookie:%20evil=1/b", "127.0.0.1:1",
         "http://127.0.0.1:" + port + "/a%0D%0ASet-Cookie%3A%20evil%3D1/b"},
        {"encoded CR LF in the query", "/a?x=%0D%0ASet-Cookie:%20evil=1", "127.0.0.1",
         "http://127.0.0.1:" + port + "/a?x=%0D%0ASet-Cookie:%20evil=1"},
        {"a fragment mark in the query", "/a?x=#\"<>{}", "127.0.0.1",
         "http://127.0.0.1:" + port + "/a?x=%23\"<>{}"},
        {"odd bytes in the host", "/", "ex\xc3\xa9 m@ple:99",
         "http://ex%C3%A9%20m%40ple:" + port + "/"},
        {"host and port replaced by the configured port", "/p", "http://name.local:8000/other",
         "http://name.local:" + port + "/p"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A raw request, so that the case's Host text reaches the server unchanged.
        const std::string request = "GET " + c.target + " HTTP/1.1\r\nHost: " + c.host + "\r\n" + Basic("chief:quib") +
                                    "\r\n";
        const std::string reply = PlainExchange(m_port, request);
        const std::vector<std::string> lines = HeaderLines(reply);
        // Exactly the cookie, Location and the security lines are allowed: a CR or LF that got
        // through would add or split a line and change this count.
        ASSERT_EQ(2u + SecurityHeaderLines().size(), lines.size()) << reply;
        EXPECT_EQ("Location: " + c.location, lines[1]);
        EXPECT_EQ(0u, lines[0].find("Set-Cookie: session="));
    }

    // An HTTP/1.0 request may omit Host. The redirect then still has a Location line, but with an
    // empty value.
    const std::string noHost = PlainExchange(m_port, "GET /x?y=1 HTTP/1.0\r\n" + Basic("chief:quib") + "\r\n");
    EXPECT_EQ("", HeaderValue(noHost, "Location"));
    // HeaderValue cannot tell an empty header from an absent one, so the raw text is searched for
    // the empty Location line followed directly by the security lines.
    EXPECT_NE(std::string::npos, noHost.find("\r\nLocation: \r\n" + std::string(kSecurityHeaderLines) + "\r\n"));
}

TEST_F(HttpLoginTest, CredentialCheckReadsOnlyTheExactHeaderAndTheFirstColon)
{
    // Only an Authorization header in exactly that case is read, and the scheme word is not
    // checked. The login is compared case-sensitively, and a pair with no colon or with an empty
    // login is refused.
    const struct {
        const char* name;
        std::string headers;
        bool admitted;
    } cases[] = {
        {"default pair", Basic("chief:quib"), true},
        {"scheme word not looked at", "Authorization: Xxxxx Y2hpZWY6cXVpYg==\r\n", true},
        {"header name in lower case", Basic("chief:quib", "authorization"), false},
        {"wrong password", Basic("chief:quiB"), false},
        {"login in other case", Basic("Chief:quib"), false},
        {"no colon", Basic("chiefquib"), false},
        {"five characters", "Authorization: Basic\r\n", false},
        {"password only", Basic(":quib"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clearing the throttle keeps refusals in earlier cases from using up the free failures
        // and slowing this one.
        CHttpServer::m_LoginThrottle.Clear();
        const std::string reply = Get("/", c.headers);
        if (c.admitted)
            EXPECT_EQ(32u, SessionOf(reply).size()) << reply;
        else
            EXPECT_EQ(LoginChallenge(), reply);
    }

    // The password holds a colon and é. The pair splits at the first colon only, and the password
    // is compared as UTF-8, so é sent as the single Latin-1 byte is refused.
    Start(L"boss", L"a:b\u00e9");
    EXPECT_EQ(32u, SessionOf(Get("/", Basic("boss:a:b\xc3\xa9"))).size());
    // Once the login in force is not the default one, the challenge names no login.
    EXPECT_EQ(LoginChallenge(""), Get("/", Basic("chief:quib")));
    EXPECT_EQ(LoginChallenge(""), Get("/", Basic("boss:a:b\xe9")));
    // A HEAD request with no credentials gets the challenge that LoginChallenge builds with its
    // second argument set.
    EXPECT_EQ(LoginChallenge("", true), PlainExchange(m_port, "HEAD / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    // Back to the default login with a new password: the old password is refused, and the
    // challenge returns to its default form, so that form follows the login name.
    Start(L"chief", L"new");
    EXPECT_EQ(LoginChallenge(), Get("/", Basic("chief:quib")));
}

TEST_F(HttpLoginTest, SessionIdsAreFreshRandomHexadecimalTexts)
{
    std::set<std::string> ids;
    // Ten logins in a row must give ten distinct ids.
    for (int i = 0; i < 10; ++i)
        ids.insert(SessionOf(Login()));
    EXPECT_EQ(10u, ids.size());

    // Every one of the 128 bits takes both values across many draws.
    int ones[128] = {};
    const int draws = 400;
    for (int i = 0; i < draws; ++i) {
        // Room for 32 digits and a terminator, since the id is matched as a C string.
        char id[33];
        CHttpServer::generate_session_id(id);
        ASSERT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{32}"))) << id;
        for (int bit = 0; bit < 128; ++bit) {
            // Bit b lies in hex digit b / 4, most significant bit first. For example, bit 5 is
            // read from digit 1 by shifting right 3 - 1 = 2.
            const char digit = id[bit / 4];
            const int value = digit <= '9' ? digit - '0' : digit - 'a' + 10;
            ones[bit] += (value >> (3 - bit % 4)) & 1;
        }
    }
    for (int bit = 0; bit < 128; ++bit) {
        // Each bit must be set in more than 100 and fewer than 300 of the 400 draws. A fair bit
        // averages 200 with a spread of about 10, so only a stuck or heavily skewed bit fails.
        EXPECT_GT(ones[bit], draws / 4) << bit;
        EXPECT_LT(ones[bit], draws * 3 / 4) << bit;
    }
}

TEST_F(HttpLoginTest, TwentyLiveSessionsFillTheTableAndTheNextLoginTakesTheLeastRecentlyUsed)
{
    std::vector<std::string> logins;
    // Fills every slot with a fresh session. The test assumes the table starts empty and fills in
    // order, so logins[i] sits in slot i.
    for (int i = 0; i < CHttpServer::kSessionCount; ++i)
        logins.push_back(SessionOf(Login()));
    const std::set<std::string> ids(logins.begin(), logins.end());
    EXPECT_EQ(static_cast<size_t>(CHttpServer::kSessionCount), ids.size());

    // Every session but that of slot 3 is used again: a login with the table full takes slot 3.
    for (int i = 0; i < CHttpServer::kSessionCount; ++i) {
        if (i != 3) {
            // Each use refreshes its slot, which leaves slot 3 with the oldest use.
            EXPECT_EQ(404, StatusOf(Get("/no/such.js", "Cookie: session=" + logins[i] + "\r\n"))) << i;
        }
    }
    const std::string taken = SessionOf(Login());
    ASSERT_EQ(32u, taken.size());
    // The new id is fresh, not one of the twenty already given out.
    EXPECT_EQ(0u, ids.count(taken));
    {
        std::shared_lock<std::shared_mutex> lock(CHttpServer::rwlock);
        EXPECT_EQ(taken, CHttpServer::m_sessions[3].id);
    }

    // A lapsed slot is taken again.
    {
        std::unique_lock<std::shared_mutex> lock(CHttpServer::rwlock);
        // Writing the expiry needs the exclusive lock; setting it one second in the past makes
        // slot 7 lapsed.
        CHttpServer::m_sessions[7].expire = time(nullptr) - 1;
    }
    const std::string id = SessionOf(Login());
    ASSERT_EQ(32u, id.size());
    std::shared_lock<std::shared_mutex> lock(CHttpServer::rwlock);
    // Slot 0, used first in the loop above, now holds the oldest live use. Landing in slot 7
    // therefore shows that a lapsed slot is taken before the least recently used live one.
    EXPECT_EQ(id, CHttpServer::m_sessions[7].id);
}

TEST_F(HttpLoginTest, RepeatedWrongLoginsFromOneAddressAreCheckedOncePerSecond)
{
    // Each of the free failures is checked and refused normally.
    for (int i = 0; i < CLoginThrottle::nFreeFailures; ++i)
        EXPECT_EQ(LoginChallenge(), Get("/", Basic("chief:guess" + std::to_string(i))));

    // Too soon: even the right pair is not checked.
    EXPECT_EQ(LoginChallenge(), Login());
    // Another address is not slowed.
    const std::string other = ExchangeFrom("127.0.0.2", m_port, GetRequest(m_port, "/", Basic("chief:quib")));
    // The other loopback source is counted separately and logs in at once.
    EXPECT_EQ(32u, SessionOf(other).size()) << other;

    // Waiting just over a second lets one more attempt be checked. The wrong guess uses that
    // check, so the right pair sent straight after is still refused unchecked.
    std::this_thread::sleep_for(std::chrono::milliseconds(1050));
    EXPECT_EQ(LoginChallenge(), Get("/", Basic("chief:guess")));
    EXPECT_EQ(LoginChallenge(), Login());
    std::this_thread::sleep_for(std::chrono::milliseconds(1050));
    EXPECT_EQ(32u, SessionOf(Login()).size());

    // A good login clears the count.
    for (int i = 0; i < CLoginThrottle::nFreeFailures - 1; ++i)
        EXPECT_EQ(LoginChallenge(), Get("/", Basic("chief:guess")));
    // This is one failure fewer than the free count. Had the success before not reset the count,
    // this right pair would be refused unchecked.
    EXPECT_EQ(32u, SessionOf(Login()).size());
}

TEST_F(HttpLoginTest, RequestsThatChangeSomethingNeedThePagesOwnHeader)
{
    const std::string cookie = "Cookie: session=" + SessionOf(Login()) + "\r\n";
    for (const char* path : {"/ajax_get_authinfo", "/ajax_change_auth?Login=a&Password=b",
                             "/ajax_change_language?InterfaceLanguage=fi", "/ajax_change_servername?newname=x",
                             "/ajax_zadivuzed_control?SetZadivUzedEnabled=TRUE", "/ajax_check_updates",
                             "/ajax_recreate_mainfolder"}) {
        SCOPED_TRACE(path);
        // Without the header, or with any other value, each changing request gets the reply start
        // followed by 1, even with a valid session.
        EXPECT_EQ(CHttpServer::ajax_reply_start + "1", Get(path, cookie));
        EXPECT_EQ(CHttpServer::ajax_reply_start + "1", Get(path, cookie + "X-Requested-With: fetch\r\n"));
    }
    // Only the exact value XMLHttpRequest passes; the update check then answers 0.
    EXPECT_EQ(CHttpServer::ajax_reply_start + "0",
              Get("/ajax_check_updates", cookie + "X-Requested-With: XMLHttpRequest\r\n"));
}

} // namespace

namespace {

// The header and value that changing requests must carry.
const char kOwnPage[] = "X-Requested-With: XMLHttpRequest\r\n";

// This process's settings file, in a folder of its own removed at exit, so that a change of
// the pair can be stored.
void UseTemporarySettings()
{
    // Folder is a function-local static. The first call creates the folder and points the settings
    // there, later calls reuse it, and its destructor removes it when the process exits.
    struct Folder {
        std::string path;
        Folder()
        {
            char name[] = "/tmp/korvel-login-XXXXXX";
            // mkdtemp fills in the X's. If it fails, path stays empty, the settings are left as
            // they were, and nothing is removed at exit.
            if (!mkdtemp(name))
                return;
            path = name;
            CKRSettings::Initialize(utf8_to_utf16(path + "/config.cfg"));
        }
        ~Folder()
        {
            if (!path.empty())
                boost::filesystem::remove_all(path);
        }
    };
    static const Folder folder;
}

// Holds the first login that reaches the point between the check of its pair and the opening
// of its session, until released (at most 10 s); installed for the object's life.
class HeldLogin {
public:
    // Resets the shared state and installs Hold as the server's hook. The hook is a plain
    // function, so its state lives in static members and only one HeldLogin should exist at a
    // time.
    HeldLogin()
    {
        s_state = State();
        CHttpServer::m_pLoginChecked = &Hold;
    }
    ~HeldLogin()
    {
        // Releasing before removing the hook lets go of a login still inside Hold, rather than
        // leaving it to wait out its 10 s.
        Release();
        CHttpServer::m_pLoginChecked = nullptr;
    }
    HeldLogin(const HeldLogin&) = delete;
    HeldLogin& operator=(const HeldLogin&) = delete;

    bool WaitUntilHeld()
    {
        std::unique_lock<std::mutex> lock(s_mutex);
        // False when no login reached the hook within 10 s.
        return s_changed.wait_for(lock, std::chrono::seconds(10), [] { return s_state.reached; });
    }
    void Release()
    {
        std::lock_guard<std::mutex> lock(s_mutex);
        s_state.released = true;
        s_changed.notify_all();
    }

private:
    struct State {
        bool reached = false;
        bool released = false;
    };
    static void Hold()
    {
        std::unique_lock<std::mutex> lock(s_mutex);
        // Only the first login is held; any later one passes straight through.
        if (s_state.reached)
            return;
        s_state.reached = true;
        s_changed.notify_all();
        // Blocks that server thread until Release is called or 10 s pass, whichever comes first.
        s_changed.wait_for(lock, std::chrono::seconds(10), [] { return s_state.released; });
    }
    static std::mutex s_mutex;
    static std::condition_variable s_changed;
    static State s_state;
};

std::mutex HeldLogin::s_mutex;
std::condition_variable HeldLogin::s_changed;
HeldLogin::State HeldLogin::s_state;

} // namespace

TEST_F(HttpLoginTest, ALoginWhosePairChangesBeforeItsSessionOpensIsAskedForTheNewPair)
{
    // The pair change is written to the settings, so they must point to a writable temporary
    // folder.
    UseTemporarySettings();
    const std::string owner = "Cookie: session=" + SessionOf(Login()) + "\r\n";
    std::string reply;
    {
        // Declared first, so that the login is released before it is waited for.
        std::future<std::string> login;
        HeldLogin held;
        // The login runs on its own thread, so this thread can change the pair while the login is
        // held.
        login = std::async(std::launch::async, [this] { return Login("/no/such.js"); });
        ASSERT_TRUE(held.WaitUntilHeld());
        // The owner's session changes the pair to boss/pw while the held login has passed its
        // check but opened no session. A body of 0 means the change was accepted.
        EXPECT_EQ("0", BodyOf(Get("/ajax_change_auth?Login=boss&Password=pw", owner + kOwnPage)));
        held.Release();
        ASSERT_EQ(std::future_status::ready, login.wait_for(std::chrono::seconds(20)));
        reply = login.get();
    }
    // The held login is answered with 401 instead of a redirect.
    EXPECT_EQ(401, StatusOf(reply)) << reply;
    const std::string id = SessionOf(reply);
    // Should a cookie have been set anyway, it must not admit.
    if (!id.empty())
        EXPECT_EQ(401, StatusOf(Get("/no/such.js", "Cookie: session=" + id + "\r\n")));
    // The session that made the change keeps working, while the old pair is refused and the new
    // one admitted.
    EXPECT_EQ(404, StatusOf(Get("/no/such.js", owner)));
    EXPECT_EQ(401, StatusOf(Login()));
    EXPECT_EQ(32u, SessionOf(Get("/", Basic("boss:pw"))).size());
}

namespace {

// The pair in force once that many changes have returned.
std::string PairAfter(int changes)
{
    // Matches the Login=owner and Password=pw plus number of the nth change request.
    return changes == 0 ? "chief:quib" : "owner:pw" + std::to_string(changes);
}

// The real service with its web page on port and media synchronisation off.
void StartService(testing_support::ServiceProcess& service, int port)
{
    // The config gives the service a free port of its own, sets Enable to 0 in its Service section
    // and sets the web port.
    service.WriteConfig("[Root]\n    [Service]\n        {Port} = \"" +
                        std::to_string(testing_support::FreeLoopbackPort()) +
                        "\"\n        {Enable} = \"0\"\n    [/Service]\n    [HttpServer]\n        {HttpPort} = \"" +
                        std::to_string(port) + "\"\n    [/HttpServer]\n[/Root]\n");
    service.Start();
    ASSERT_TRUE(service.WaitForLog("Listener thread is initiated successfully.")) << service.ReadLog();
    // The log line can come before the port accepts, so the port is polled up to 250 times at 20
    // ms, about 5 s in all.
    for (int i = 0; i < 250 && !PortAccepts(port); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(PortAccepts(port));
}

// Waits (at most 20 s) until each thread has finished the logins it was permitted; false when
// one has not.
bool EachFinishes(const std::vector<std::atomic<int>>& permits, const std::vector<std::atomic<int>>& finished)
{
    // One 20 s deadline covers all threads together, not each one.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (size_t t = 0; t < permits.size(); ++t) {
        while (finished[t] < permits[t] && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        if (finished[t] < permits[t])
            return false;
    }
    return true;
}

} // namespace

TEST(LoginDuringChanges, NoSessionOpenedWithTheOldPairAnswersAfterItsChangeReturned)
{
    testing_support::ServiceProcess service;
    const int port = testing_support::FreeLoopbackPort();
    ASSERT_NO_FATAL_FAILURE(StartService(service, port));
    // Logs in from source with the pair in force after that many changes, and returns the session
    // id, or empty when refused.
    const auto logIn = [port](const std::string& source, int changes) {
        return SessionOf(PlainExchangeFrom(source.c_str(), port, GetRequest(port, "/", Basic(PairAfter(changes)))));
    };

    const int threads = 10;
    const int changes = 100;
    // Each thread makes one login for each permit it is given, with the pair of inForce changes;
    // sent counts the changes asked for.
    std::atomic<int> inForce{0};
    std::atomic<int> sent{0};
    std::atomic<bool> stop{false};
    std::atomic<int> logins{0};
    std::vector<std::atomic<int>> permits(threads);
    std::vector<std::atomic<int>> finished(threads);
    std::mutex mutex;
    // Sessions opened with a pair whose change was asked for before the login's reply came.
    std::vector<std::string> opened;
    // The callback sets stop, the flag that workers check while waiting for a permit.
    testing_support::JoinedThreads workers([&] { stop = true; });
    for (int t = 0; t < threads; ++t) {
        workers.Start([&, t] {
            for (int n = 0;; ++n) {
                // The worker waits until it is given a permit for its nth login, or until stop is
                // set.
                while (!stop && permits[t] <= n)
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                if (stop)
                    return;
                // The pair is read before the login, so it may be replaced while the login is in
                // flight.
                const int pair = inForce;
                // Addresses of their own, so that the refusals after a change slow no login.
                const std::string source = "127.0." + std::to_string(1 + t) + "." + std::to_string(1 + n % 16);
                const std::string id = logIn(source, pair);
                if (!id.empty()) {
                    ++logins;
                    // Sent greater than pair means the change away from this pair was asked for
                    // before the reply came. Such a session must stop working once the change
                    // returns.
                    if (sent > pair) {
                        std::lock_guard<std::mutex> lock(mutex);
                        opened.push_back(id);
                    }
                }
                ++finished[t];
            }
        });
    }
    // One more login of each thread; at most 20 sessions are open, so a round of them never takes
    // the slot of the owner's session, used after the round before.
    const auto round = [&] {
        for (std::atomic<int>& permit : permits)
            ++permit;
    };

    // The owner logs in with the default pair from an address that no worker uses.
    const std::string owner = "Cookie: session=" + logIn("127.0.0.2", 0) + "\r\n";
    int leftWorking = 0;
    for (int change = 1; change <= changes; ++change) {
        // The change meets every thread in a login with the pair it replaces.
        round();
        // Raised before the change is sent, so every session opened in this round counts as
        // possibly opened with the replaced pair.
        sent = change;
        const std::string reply = PlainExchangeFrom(
            "127.0.0.2", port,
            GetRequest(port, "/ajax_change_auth?Login=owner&Password=pw" + std::to_string(change), owner + kOwnPage));
        // A body of 0 means the change was accepted.
        ASSERT_EQ("0", BodyOf(reply)) << reply;
        // The logins in flight as the change returned come back before their sessions are tried.
        ASSERT_TRUE(EachFinishes(permits, finished)) << "a login did not come back";
        std::vector<std::string> tried;
        {
            std::lock_guard<std::mutex> lock(mutex);
            // Takes this round's suspect sessions and leaves the list empty for the next round.
            tried.swap(opened);
        }
        bool working = false;
        for (const std::string& id : tried)
            working |= StatusOf(PlainExchangeFrom("127.0.0.2", port,
                                                  GetRequest(port, "/no/such.js", "Cookie: session=" + id + "\r\n"))) == 404;
        leftWorking += working;
        // Logins with the new pair, then a use of the owner's session that makes it the newest.
        inForce = change;
        round();
        ASSERT_TRUE(EachFinishes(permits, finished)) << "a login did not come back";
        // The owner's session must still admit after every change. This use also makes it the
        // newest, so the next round cannot take its slot.
        ASSERT_EQ(404, StatusOf(PlainExchangeFrom("127.0.0.2", port, GetRequest(port, "/no/such.js", owner))));
    }
    workers.StopAndJoin();
    // Prints the counts, which helps when the check fails.
    std::cout << leftWorking << " of " << changes << " changes left a session of the old pair working; " << logins
              << " logins\n";
    EXPECT_EQ(0, leftWorking);
    // More logins than changes shows that logins really succeeded, so zero stale sessions does not
    // just mean that none opened.
    EXPECT_GT(logins, changes);
}
