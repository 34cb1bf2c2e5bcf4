/*
 * Checks that the web server puts each security header line exactly once, and no
 * Strict-Transport-Security header, on every reply it sends: pages, files, errors, redirects and
 * login challenges alike. Each test starts the singleton CHttpServer on fresh loopback ports and
 * logs in for a session cookie. It then sends a table of raw requests through
 * ExpectSecurityHeaders, which checks each reply's status with Status and its head with
 * HeaderFaults. The first test runs over plain HTTP and also checks a redirect target and two
 * Content-Type values. The second runs over TLS with an encrypted certificate in a temporary
 * folder.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <unistd.h>

#include "common/ServiceProcess.h"
#include "support/TestCertificate.h"
#include "support/WebClient.h"
#include "web/HttpServer.h"
#include "web/base64.h"

using namespace web_testing;

namespace {

const char kPassPhrase[] = "headers everywhere";

// Builds a whole Authorization header line, CRLF included, from "name:password" so it can be
// appended straight to a request's extra headers.
std::string Basic(const std::string& credentials)
{
    return "Authorization: Basic " +
           base64_encode(reinterpret_cast<const unsigned char*>(credentials.data()), credentials.size()) + "\r\n";
}

// Keeps the status line and headers up to the last header's CRLF, dropping the blank line and
// body; for "HTTP/1.1 200 OK\r\nA: b\r\n\r\nbody" the match is at 21, so 23 characters are kept,
// ending in "A: b\r\n", so every header line ends in CRLF.
std::string HeadOf(const std::string& reply) { return reply.substr(0, reply.find("\r\n\r\n") + 2); }

// What the head of the reply lacks of the security headers, or holds that it must not.
std::string HeaderFaults(const std::string& reply)
{
    const std::string head = HeadOf(reply);
    std::string faults;
    const std::string lines = kSecurityHeaderLines;
    // kSecurityHeaderLines is read as a run of whole lines, each ending in CRLF; each line is
    // matched whole against the head.
    for (size_t at = 0; at < lines.size();) {
        const size_t end = lines.find("\r\n", at) + 2;
        const std::string line = lines.substr(at, end - at);
        size_t count = 0;
        // Searching again from found + 1 counts every copy, so a header sent twice is caught as
        // well as one left out.
        for (size_t found = head.find(line); found != std::string::npos; found = head.find(line, found + 1))
            ++count;
        // A missing line reports "0 times", a doubled one "2 times".
        if (count != 1)
            faults += std::to_string(count) + " times " + line;
        at = end;
    }
    // HSTS must be absent over HTTPS as well, since the second test uses this same check.
    if (head.find("Strict-Transport-Security") != std::string::npos)
        faults += "Strict-Transport-Security\r\n";
    return faults;
}

// The status of an HTTP/1.0 or 1.1 reply, 0 without a status line.
int Status(const std::string& reply)
{
    std::smatch match;
    // The ^ anchors at the start of the reply, so only a real status line counts; an empty reply
    // from a dropped connection gives 0.
    static const std::regex line("^HTTP/1\\.[01] ([0-9]{3}) ");
    return std::regex_search(reply, match, line) ? std::stoi(match[1].str()) : 0;
}

std::string ContentType(const std::string& reply)
{
    std::smatch match;
    // The leading CRLF stops the status line from matching; the header name must be in this exact
    // case.
    static const std::regex type("\r\nContent-Type: ([^\r]*)\r\n");
    const std::string head = HeadOf(reply);
    return std::regex_search(head, match, type) ? match[1].str() : std::string();
}

struct Exchange {
    const char* what;
    std::string request;
    int status;
};

// send is PlainExchange or TlsExchange, so one table of requests serves both transports; each
// request goes out separately.
void ExpectSecurityHeaders(const std::vector<Exchange>& exchanges, std::string (*send)(int, const std::string&),
                           int port)
{
    for (const Exchange& exchange : exchanges) {
        // Labels any failure with the exchange's name.
        SCOPED_TRACE(exchange.what);
        const std::string reply = send(port, exchange.request);
        EXPECT_EQ(exchange.status, Status(reply)) << reply;
        EXPECT_EQ("", HeaderFaults(reply)) << HeadOf(reply);
    }
}

class ResponseHeadersTest : public ::testing::Test {
protected:
    // Stops the shared server so the next test can start it again on new ports.
    void TearDown() override { CHttpServer::Instance().StopHttpServer(); }

    CDataHttpOptions Options() const
    {
        CDataHttpOptions options;
        options.m_nHttpPort = testing_support::FreeLoopbackPort();
        options.m_nHttpsPort = testing_support::FreeLoopbackPort();
        // These credentials are the ones the tests send as "chief:quib".
        options.m_wstrAdminName = L"chief";
        options.m_wstrAdminPwd = L"quib";
        return options;
    }
};

// Whoever writes the answer, civetweb or the service's own handlers, and whatever it is.
TEST_F(ResponseHeadersTest, EveryAnswerOverHttpCarriesTheSecurityHeadersAndNoHsts)
{
    const CDataHttpOptions options = Options();
    // The tests expect StartHttpServer to return false when the server comes up.
    ASSERT_FALSE(CHttpServer::Instance().StartHttpServer(options));
    const int port = options.m_nHttpPort;
    const std::string cookie = LogInCookie(port, "chief:quib");
    ASSERT_FALSE(cookie.empty());
    // The extra X-Requested-With header marks a request as coming from the service's own page.
    const std::string ownPage = cookie + "X-Requested-With: XMLHttpRequest\r\n";
    const std::string host = "Host: 127.0.0.1\r\n";

    const std::vector<Exchange> exchanges = {
        {"the page", GetRequest(port, "/", cookie), 200},
        {"the page by name", GetRequest(port, "/index.html", cookie), 200},
        {"a script", GetRequest(port, "/js/app.js", cookie), 200},
        {"the style sheet", GetRequest(port, "/css/style.css", cookie), 200},
        {"the icon without a session", GetRequest(port, "/favicon.ico"), 200},
        {"an unchanged file",
         GetRequest(port, "/js/app.js", cookie + "If-Modified-Since: Fri, 01 Jan 2100 00:00:00 GMT\r\n"), 304},
        {"a request path", GetRequest(port, "/ajax_get_logical_drives", ownPage), 200},
        {"a change from another site", GetRequest(port, "/ajax_check_updates", cookie), 200},
        {"the login challenge", GetRequest(port, "/"), 401},
        {"the login challenge to HEAD", "HEAD / HTTP/1.1\r\n" + host + "\r\n", 401},
        {"a login", GetRequest(port, "/js/app.js", Basic("chief:quib")), 302},
        {"a missing file", GetRequest(port, "/no/such.js", cookie), 404},
        {"a folder, never listed", GetRequest(port, "/js/", cookie), 403},
        {"a folder without its slash", GetRequest(port, "/js?v=1", cookie), 301},
        {"OPTIONS", "OPTIONS /index.html HTTP/1.1\r\n" + host + cookie + "\r\n", 200},
        {"OPTIONS of the icon", "OPTIONS /favicon.ico HTTP/1.1\r\n" + host + "\r\n", 200},
        {"a preflight", "OPTIONS /js/app.js HTTP/1.1\r\n" + host + cookie +
                            "Origin: http://elsewhere.example\r\nAccess-Control-Request-Method: GET\r\n\r\n",
         200},
        {"a write", "PUT /planted.txt HTTP/1.1\r\n" + host + cookie + "Content-Length: 1\r\n\r\nx", 401},
        {"a request that is no HTTP", "NONSENSE\r\n\r\n", 400},
    };
    ExpectSecurityHeaders(exchanges, &PlainExchange, port);

    // The redirect for a folder without its slash must add the slash and keep the query string.
    const std::string folder = PlainExchange(port, GetRequest(port, "/js?v=1", cookie));
    EXPECT_NE(std::string::npos, folder.find("\r\nLocation: /js/?v=1\r\n")) << folder;
    // Taken at its word, a script must be sent as one and a style sheet as one.
    EXPECT_EQ("application/javascript", ContentType(PlainExchange(port, GetRequest(port, "/js/app.js", cookie))));
    EXPECT_EQ("text/css", ContentType(PlainExchange(port, GetRequest(port, "/css/style.css", cookie))));
}

TEST_F(ResponseHeadersTest, ThePageAScriptAndTheChallengeOverHttpsCarryTheSecurityHeadersAndNoHsts)
{
    char pattern[] = "/tmp/korvel-web-headers-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    const std::string folder = pattern;
    CDataHttpOptions options = Options();
    options.m_bUseHttpSSL = true;
    // The certificate is written encrypted under kPassPhrase, so the server can load it only with
    // m_strCertPwd set to match.
    options.m_strCertPath = WriteEncryptedPem(folder, kPassPhrase);
    options.m_strCertPwd = kPassPhrase;
    ASSERT_FALSE(CHttpServer::Instance().StartHttpServer(options));
    const int port = options.m_nHttpsPort;

    std::smatch match;
    const std::string login = TlsExchange(port, GetRequest(port, "/", Basic("chief:quib")));
    // The session cookie is taken from the Basic login reply: 32 hex digits.
    ASSERT_TRUE(std::regex_search(login, match, std::regex("Set-Cookie: (session=[0-9a-f]{32});"))) << login;
    const std::string cookie = "Cookie: " + match[1].str() + "\r\n";
    const std::vector<Exchange> exchanges = {
        {"the page", GetRequest(port, "/", cookie), 200},
        {"a script", GetRequest(port, "/js/app.js", cookie), 200},
        {"a request path", GetRequest(port, "/ajax_get_logical_drives", cookie), 200},
        {"the login challenge", GetRequest(port, "/"), 401},
        {"a login", GetRequest(port, "/", Basic("chief:quib")), 302},
    };
    ExpectSecurityHeaders(exchanges, &TlsExchange, port);
    // The login reply that set the cookie is checked for the headers too.
    EXPECT_EQ("", HeaderFaults(login));
    // Removes the temporary folder holding the certificate.
    EXPECT_EQ(0, std::system(("rm -rf '" + folder + "'").c_str()));
}

} // namespace
