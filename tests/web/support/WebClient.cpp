#include "support/WebClient.h"

#include "common/LoopbackSocket.h"
#include "web/base64.h"

#include <arpa/inet.h>
#include <fstream>
#include <regex>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace web_testing {

const char kSecurityHeaderLines[] = "Content-Security-Policy: frame-ancestors 'none'\r\n"
                                    "X-Frame-Options: DENY\r\n"
                                    "X-Content-Type-Options: nosniff\r\n"
                                    "Referrer-Policy: no-referrer\r\n";

namespace {

const int kReadLimit = 200;
// Generous: a reply that the server gives only after a slow disk (a move's sync of the whole
// file system while other programs write) is a reply.
const int kSilenceSeconds = 15;

int Connect(int port, const char* source = "127.0.0.1", int silenceSeconds = kSilenceSeconds)
{
    const int fd = testing_support::ConnectFrom(source, port);
    if (fd < 0)
        return -1;
    timeval timeout = {silenceSeconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
    return fd;
}

std::string PlainExchangeFromWaiting(const char* source, int port, const std::string& request, int silenceSeconds)
{
    int fd = Connect(port, source, silenceSeconds);
    if (fd < 0)
        return std::string();
    std::string reply;
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        char buffer[4096];
        for (int i = 0; i < kReadLimit; ++i) {
            ssize_t got = recv(fd, buffer, sizeof(buffer), 0);
            if (got <= 0)
                break;
            reply.append(buffer, static_cast<size_t>(got));
        }
    }
    close(fd);
    return reply;
}

} // namespace

std::string PlainExchange(int port, const std::string& request) { return PlainExchangeFrom("127.0.0.1", port, request); }

std::string PlainExchangeFrom(const char* source, int port, const std::string& request)
{
    return PlainExchangeFromWaiting(source, port, request, kSilenceSeconds);
}

std::string PlainExchangeWaiting(int port, const std::string& request, int silenceSeconds)
{
    return PlainExchangeFromWaiting("127.0.0.1", port, request, silenceSeconds);
}

std::string LogInCookie(int port, const std::string& credentials)
{
    const std::string authorization =
        "Authorization: Basic " +
        base64_encode(reinterpret_cast<const unsigned char*>(credentials.data()), credentials.size()) + "\r\n";
    std::smatch match;
    const std::string reply = PlainExchange(port, GetRequest(port, "/", authorization));
    static const std::regex cookie("Set-Cookie: (session=[0-9a-f]{32});");
    return std::regex_search(reply, match, cookie) ? "Cookie: " + match[1].str() + "\r\n" : std::string();
}

std::string TlsExchange(int port, const std::string& request) { return TlsExchangeFrom("127.0.0.1", port, request); }

std::string TlsExchangeFrom(const char* source, int port, const std::string& request)
{
    int fd = Connect(port, source);
    if (fd < 0)
        return std::string();
    std::string reply;
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    SSL* ssl = SSL_new(context);
    SSL_set_fd(ssl, fd);
    if (SSL_connect(ssl) == 1 && SSL_write(ssl, request.data(), static_cast<int>(request.size())) > 0) {
        char buffer[4096];
        for (int i = 0; i < kReadLimit; ++i) {
            int got = SSL_read(ssl, buffer, sizeof(buffer));
            if (got <= 0)
                break;
            reply.append(buffer, static_cast<size_t>(got));
        }
    }
    SSL_free(ssl);
    SSL_CTX_free(context);
    close(fd);
    return reply;
}

std::string GetRequest(int port, const std::string& target, const std::string& extraHeaders)
{
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" + extraHeaders + "\r\n";
}

int StatusOf(const std::string& reply)
{
    if (reply.compare(0, 9, "HTTP/1.1 ") != 0 || reply.size() < 12)
        return 0;
    return std::stoi(reply.substr(9, 3));
}

std::string BodyOf(const std::string& reply)
{
    size_t end = reply.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : reply.substr(end + 4);
}

bool PortAccepts(int port)
{
    int fd = Connect(port);
    if (fd < 0)
        return false;
    close(fd);
    return true;
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

std::string LoginChallenge(const std::string& namedLogin, bool head)
{
    const std::string page =
        "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\">"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
        "<meta name=\"color-scheme\" content=\"light dark\"><title>KorvelSync: log in</title></head>"
        "<body><main><h1>Log in to KorvelSync</h1>"
        "<p>Log in with the administrator's name and password. Reload this page to try again.</p></main></body></html>";
    const std::string realm = namedLogin.empty() ? "Please log in to access the server"
                                                 : "Please use User Name: \"" + namedLogin + "\" to access the server";
    return "HTTP/1.1 401 Please Authenticate\r\n"
           "WWW-Authenticate: Basic realm=\"" +
           realm +
           "\"\r\n"
           "Content-Type: text/html; charset=utf-8\r\n" +
           kSecurityHeaderLines + "Content-Length: " + std::to_string(page.size()) + "\r\n\r\n" +
           (head ? "" : page);
}

} // namespace web_testing
