/*
 * Helpers for discovery over UDP. They bind sockets to a chosen loopback address, drain waiting
 * answers, and run one request and answer exchange matched on command and id. A raw IP socket
 * sends datagrams whose IP and UDP headers the test writes itself, so they reach the service from
 * whatever source address and port the test sets. Answers are parsed by reading big-endian fields
 * at fixed header offsets.
 */
#include "support/DiscoveryWire.h"

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/udp.h>
#include <sys/socket.h>
#include <unistd.h>

#include "common/LoopbackSocket.h"
#include "common/SyncTestClient.h"

namespace server_testing {

namespace {

// The socket bound to the loopback address source; false when the address is not one.
bool BindTo(int fd, const char* source)
{
    sockaddr_in local = {};
    local.sin_family = AF_INET;
    // inet_pton returns 1 only for a valid dotted address. The port stays 0, so the kernel picks
    // one.
    return inet_pton(AF_INET, source, &local.sin_addr) == 1 &&
           bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) == 0;
}

int Bound(int fd, const char* source)
{
    // A descriptor below 0 from socket() passes through unchanged, so a failed socket also gives
    // -1.
    if (fd >= 0 && !BindTo(fd, source)) {
        close(fd);
        return -1;
    }
    return fd;
}

uint32_t BigEndianAt(const char* bytes)
{
    const auto* b = reinterpret_cast<const unsigned char*>(bytes);
    // Bytes 00 00 03 ED, for example, give 1005.
    return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
}

} // namespace

int UdpFrom(const char* source)
{
    return Bound(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0), source);
}

long DrainAnswers(int fd)
{
    long answers = 0;
    char bytes[2048];
    // The socket is non-blocking, so the first recv on an empty queue fails and ends the loop.
    // Each datagram counts once, empty ones included.
    while (recv(fd, bytes, sizeof(bytes), MSG_DONTWAIT) >= 0)
        ++answers;
    return answers;
}

bool AskOnce(int fd, int port, int requestId, int timeoutMs)
{
    using Clock = std::chrono::steady_clock;
    const sockaddr_in service = testing_support::Loopback(port);
    const std::vector<char> request = testing_support::FrameMessage(1004, requestId, "");
    if (sendto(fd, request.data(), request.size(), 0, reinterpret_cast<const sockaddr*>(&service),
               sizeof(service)) != static_cast<ssize_t>(request.size()))
        return false;
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (Clock::time_point now = Clock::now(); now < end; now = Clock::now()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count();
        // The extra millisecond stops poll from getting a 0 timeout, which would return at once,
        // when less than a millisecond is left.
        if (!testing_support::WaitReadable(fd, static_cast<int>(left) + 1))
            return false;
        char bytes[2048];
        const ssize_t got = recv(fd, bytes, sizeof(bytes), MSG_DONTWAIT);
        // A datagram shorter than 16 bytes, or one with another command or id, is passed over, and
        // the loop keeps waiting until the deadline.
        if (got >= 16 && BigEndianAt(bytes + 8) == 1005 && BigEndianAt(bytes + 12) == uint32_t(requestId))
            return true;
    }
    return false;
}

int RawIpSocket()
{
    return socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_RAW);
}

bool SendForged(int raw, const char* source, int sourcePort, int port, const std::vector<char>& payload)
{
    ip header = {};
    header.ip_v = 4;
    // ip_hl counts 32-bit words, so a 20-byte header gives 5.
    header.ip_hl = sizeof(ip) / 4;
    header.ip_ttl = 64;
    header.ip_p = IPPROTO_UDP;
    const sockaddr_in service = testing_support::Loopback(0);
    header.ip_dst = service.sin_addr;
    if (inet_pton(AF_INET, source, &header.ip_src) != 1)
        return false;
    udphdr udp = {};
    udp.source = htons(static_cast<uint16_t>(sourcePort));
    udp.dest = htons(static_cast<uint16_t>(port));
    // The UDP length covers the 8-byte UDP header plus the payload. The checksum stays 0.
    udp.len = htons(static_cast<uint16_t>(sizeof(udp) + payload.size()));
    // The kernel fills in the IP header's length, id and checksum.
    std::vector<char> datagram(reinterpret_cast<const char*>(&header), reinterpret_cast<const char*>(&header + 1));
    datagram.insert(datagram.end(), reinterpret_cast<const char*>(&udp), reinterpret_cast<const char*>(&udp + 1));
    datagram.insert(datagram.end(), payload.begin(), payload.end());
    return sendto(raw, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&service),
                  sizeof(service)) == static_cast<ssize_t>(datagram.size());
}

} // namespace server_testing
