#pragma once
// What a device does on the wire, for the tests of admission, handshake and discovery.
#include <functional>
#include <string>
#include <vector>

namespace server_testing {

struct Message {
    long long bodyLength = -1;
    int command = 0;
    int requestId = 0;
    std::string body;
};

const char kXmlDeclaration[] = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";

// A TCP connection to 127.0.0.1:port; -1 when refused.
int ConnectLoopback(int port);
// A loopback socket that listens on the port; -1 when it cannot be bound.
int ListenOnLoopback(int port);
std::vector<char> Frame(int command, int requestId, const std::string& body);
bool SendAll(int fd, const std::vector<char>& bytes);
// One framed message; false when the peer closed, failed or sent nothing within the limit.
bool ReceiveMessage(int fd, Message& message, int timeoutMs);
// True when the peer closes within the limit without having sent a byte.
bool ClosedWithoutReply(int fd, int timeoutMs);
// True when the peer neither sends nor closes for the whole time.
bool StaysOpenAndSilent(int fd, int ms);

std::string HandshakeBody(const std::string& marker, int type);
// Connects, sends a handshake of the application with the type and reads the reply.
// The socket stays open (-1 when not connected); reply.bodyLength is -1 without a reply.
// From the loopback address source: one peer address holds at most 4 connections that are not
// authorised yet.
int OpenWithHandshake(int port, int type, Message& reply, const char* source = "127.0.0.1");

// A UDP socket on 127.0.0.1.
int UdpSocket();
bool SendDatagram(int fd, int port, const std::vector<char>& bytes);
bool ReceiveDatagram(int fd, std::vector<char>& bytes, int timeoutMs);

bool WaitFor(const std::function<bool()>& condition, int timeoutMs);
size_t CountOf(const std::string& text, const std::string& part);
std::string HostName();

// config.cfg with the service port and web port, and the extra lines inside [Service].
std::string ConfigText(int port, int httpPort, const std::string& serviceExtra = "");

} // namespace server_testing
