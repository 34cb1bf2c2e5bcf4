#pragma once
#include <string>

namespace web_testing {

// One request written as given to 127.0.0.1:port; everything the server sends until it closes
// (bounded by 15 seconds of silence). Empty when nothing could be connected or read.
std::string PlainExchange(int port, const std::string& request);
// The same from the loopback address source ("127.0.0.2" stands for another host).
std::string PlainExchangeFrom(const char* source, int port, const std::string& request);
// The same for a request that runs long: up to silenceSeconds without a byte.
std::string PlainExchangeWaiting(int port, const std::string& request, int silenceSeconds);
// The cookie header line (ending CR LF) of a new session for "name:password", or empty.
std::string LogInCookie(int port, const std::string& credentials);
// The same over TLS, without checking the server's certificate.
std::string TlsExchange(int port, const std::string& request);
std::string TlsExchangeFrom(const char* source, int port, const std::string& request);

// "GET <target> HTTP/1.1" with a Host header and the extra header lines given (each ending CR LF).
std::string GetRequest(int port, const std::string& target, const std::string& extraHeaders = "");

// The status code of a reply, 0 when it does not start with a status line.
int StatusOf(const std::string& reply);
// What follows the blank line after the headers.
std::string BodyOf(const std::string& reply);

// True when a TCP connection to 127.0.0.1:port is accepted.
bool PortAccepts(int port);

std::string ReadFile(const std::string& path);

// The header lines, each ending CR LF, that every answer of the web server carries.
extern const char kSecurityHeaderLines[];

// The exact reply to a request without a session whose realm names namedLogin, or no login
// when it is empty; a HEAD request gets it without the body.
std::string LoginChallenge(const std::string& namedLogin = "chief", bool head = false);

} // namespace web_testing
