/*
 * Helpers for TCP tests on the loopback interface: a loopback address, a connection made from a
 * chosen loopback source, and reads bounded in time.
 */
#include "common/LoopbackSocket.h"

#include <arpa/inet.h>
#include <cstdint>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testing_support {

sockaddr_in Loopback(int port)
{
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    // htonl and htons put the address and port in network byte order.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    return address;
}

int ConnectFrom(const char* source, int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in local = {};
    local.sin_family = AF_INET;
    const sockaddr_in remote = Loopback(port);
    // The local port is left 0, so bind picks a free port on the source address.
    if (inet_pton(AF_INET, source, &local.sin_addr) != 1 ||
        bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) != 0 ||
        connect(fd, reinterpret_cast<const sockaddr*>(&remote), sizeof(remote)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool WaitReadable(int fd, int timeoutMs)
{
    pollfd entry = {fd, POLLIN, 0};
    // poll's revents also reports hangups and errors, so a closed socket counts as readable.
    return poll(&entry, 1, timeoutMs) > 0;
}

bool ReceiveExactly(int fd, char* out, size_t size, int timeoutMs)
{
    // The limit applies to each wait, not to the whole read: n slow chunks may take up to n times
    // timeoutMs.
    size_t done = 0;
    while (done < size) {
        if (!WaitReadable(fd, timeoutMs))
            return false;
        const ssize_t got = recv(fd, out + done, size - done, 0);
        // 0 means the peer closed before size bytes arrived.
        if (got <= 0)
            return false;
        done += static_cast<size_t>(got);
    }
    return true;
}

} // namespace testing_support
