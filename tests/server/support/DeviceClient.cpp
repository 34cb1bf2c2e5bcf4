/*
 * Socket helpers that play a device in tests. They open loopback TCP and UDP sockets, put the
 * protocol header in front of a body, send it whole and read framed messages back, then judge how
 * the peer reacted: it replied, it closed, or it stayed silent. OpenWithHandshake chains
 * ConnectFrom, Frame, SendAll and ReceiveMessage, so a test gets an open socket together with the
 * service's first reply. The other helpers poll a condition, count substrings, read the host name
 * and build a config text from the ports.
 */
#include "support/DeviceClient.h"

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "common/LoopbackSocket.h"
#include "protocol/HandshakeMessages.h"
#include "protocol/MessageHeader.h"
#include "protocol/SerializeFuncs.h"

namespace server_testing {

using testing_support::Loopback;
using testing_support::ReceiveExactly;
using testing_support::WaitReadable;

int ConnectLoopback(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = Loopback(port);
    // A refused connection closes the descriptor, so the caller only ever sees -1 and nothing
    // leaks.
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

int ListenOnLoopback(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = Loopback(port);
    // The backlog of 4 is all a test listener needs; a failed bind or listen closes the socket and
    // returns -1.
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 || listen(fd, 4) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

std::vector<char> Frame(int command, int requestId, const std::string& body)
{
    std::vector<char> bytes(kMessageHeaderSize);
    WriteHeader(bytes.data(), static_cast<int>(body.size()), 12345, command, requestId);
    // The body follows the fixed-size header directly, so the frame is kMessageHeaderSize plus
    // body.size() bytes long.
    bytes.insert(bytes.end(), body.begin(), body.end());
    return bytes;
}

bool SendAll(int fd, const std::vector<char>& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that
        // would end the test program. The loop resends the rest after a partial write, and a
        // return of 0 is treated as failure so it cannot spin forever.
        const ssize_t sent = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        done += static_cast<size_t>(sent);
    }
    return true;
}

bool ReceiveMessage(int fd, Message& message, int timeoutMs)
{
    char header[kMessageHeaderSize];
    if (!ReceiveExactly(fd, header, sizeof(header), timeoutMs))
        return false;
    ReadHeader(header, message.bodyLength, message.command, message.requestId);
    // The length is checked before anything is allocated, so a corrupt header cannot make the test
    // allocate a huge buffer. Negative lengths and lengths above 1 MiB (1 << 20 = 1048576 bytes)
    // are rejected.
    if (message.bodyLength < 0 || message.bodyLength > 1 << 20)
        return false;
    message.body.assign(static_cast<size_t>(message.bodyLength), '\0');
    return ReceiveExactly(fd, &message.body[0], message.body.size(), timeoutMs);
}

bool ClosedWithoutReply(int fd, int timeoutMs)
{
    if (!WaitReadable(fd, timeoutMs))
        return false;
    char byte;
    // Once the socket is readable, recv returning 0 (an orderly close) or an error means the peer
    // closed. A byte that arrives means it replied, which gives false.
    return recv(fd, &byte, 1, 0) <= 0;
}

bool StaysOpenAndSilent(int fd, int ms) { return !WaitReadable(fd, ms); }

std::string HandshakeBody(const std::string& marker, int type)
{
    return std::string(kXmlDeclaration) + "<Root><HandShakeRequest marker=\"" + marker + "\" syncthread=\"" +
           std::to_string(type) + "\"/></Root>";
}

int OpenWithHandshake(int port, int type, Message& reply, const char* source)
{
    // Resetting first leaves bodyLength at -1 whenever no reply is read, and that is how callers
    // tell a missing reply from a real one.
    reply = Message();
    const int fd = testing_support::ConnectFrom(source, port);
    if (fd < 0)
        return -1;
    // A failed read is not reported here; the socket is still returned so the test can check
    // reply.bodyLength and the state of the connection.
    if (SendAll(fd, Frame(eHandShakeRequest, 7, HandshakeBody(strApplicationMarker, type))))
        ReceiveMessage(fd, reply, 5000);
    return fd;
}

int UdpSocket()
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = Loopback(0);
    // Port 0 lets the kernel pick a free port. A failed bind is not reported.
    bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    return fd;
}

bool SendDatagram(int fd, int port, const std::vector<char>& bytes)
{
    const sockaddr_in address = Loopback(port);
    return sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) ==
           static_cast<ssize_t>(bytes.size());
}

bool ReceiveDatagram(int fd, std::vector<char>& bytes, int timeoutMs)
{
    if (!WaitReadable(fd, timeoutMs))
        return false;
    // 65536 bytes is enough for any IPv4 UDP payload, whose maximum is 65507, so no datagram is
    // cut. The vector is then shrunk to the length actually received.
    bytes.assign(65536, 0);
    const ssize_t got = recv(fd, bytes.data(), bytes.size(), 0);
    if (got < 0)
        return false;
    bytes.resize(static_cast<size_t>(got));
    return true;
}

bool WaitFor(const std::function<bool()>& condition, int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // One last check after the deadline lets a condition that became true during the final sleep
    // still count. It also means a timeout of 0 checks once.
    return condition();
}

size_t CountOf(const std::string& text, const std::string& part)
{
    size_t count = 0;
    // The search resumes after the whole match, so overlapping matches are not counted: "aaa"
    // holds "aa" once.
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

std::string HostName()
{
    char buffer[256] = {0};
    // The buffer is zeroed and only size - 1 bytes are handed over, so the string stays terminated
    // even when the name is cut short.
    gethostname(buffer, sizeof(buffer) - 1);
    return buffer;
}

std::string ConfigText(int port, int httpPort, const std::string& serviceExtra)
{
    return "[Root]\n"
           "    [Service]\n"
           "        {Port} = \"" +
           std::to_string(port) + "\"\n" + serviceExtra +
           "    [/Service]\n"
           "    [HttpServer]\n"
           "        {HttpPort} = \"" +
           std::to_string(httpPort) +
           "\"\n"
           "    [/HttpServer]\n"
           "[/Root]\n";
}

} // namespace server_testing
