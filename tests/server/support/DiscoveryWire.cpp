#include "support/DiscoveryWire.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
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
    return inet_pton(AF_INET, source, &local.sin_addr) == 1 &&
           bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) == 0;
}

int Bound(int fd, const char* source)
{
    if (fd >= 0 && !BindTo(fd, source)) {
        close(fd);
        return -1;
    }
    return fd;
}

uint32_t BigEndianAt(const char* bytes)
{
    const auto* b = reinterpret_cast<const unsigned char*>(bytes);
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
        if (!testing_support::WaitReadable(fd, static_cast<int>(left) + 1))
            return false;
        char bytes[2048];
        const ssize_t got = recv(fd, bytes, sizeof(bytes), MSG_DONTWAIT);
        if (got >= 16 && BigEndianAt(bytes + 8) == 1005 && BigEndianAt(bytes + 12) == uint32_t(requestId))
            return true;
    }
    return false;
}

int RawUdpFrom(const char* source)
{
    return Bound(socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_UDP), source);
}

bool SendFromPortZero(int raw, int port, const std::vector<char>& payload)
{
    std::vector<char> datagram(sizeof(udphdr) + payload.size());
    udphdr header = {};
    header.source = 0;
    header.dest = htons(static_cast<uint16_t>(port));
    header.len = htons(static_cast<uint16_t>(datagram.size()));
    header.check = 0;
    std::copy(reinterpret_cast<const char*>(&header), reinterpret_cast<const char*>(&header) + sizeof(header),
              datagram.begin());
    std::copy(payload.begin(), payload.end(), datagram.begin() + sizeof(header));
    // A raw socket's address names the host; its port field is not used.
    const sockaddr_in service = testing_support::Loopback(0);
    return sendto(raw, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&service),
                  sizeof(service)) == static_cast<ssize_t>(datagram.size());
}

} // namespace server_testing
