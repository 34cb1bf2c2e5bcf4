#include "common/LoopbackSocket.h"

#include <arpa/inet.h>
#include <cstdint>
#include <poll.h>
#include <sys/socket.h>

namespace testing_support {

sockaddr_in Loopback(int port)
{
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    return address;
}

bool WaitReadable(int fd, int timeoutMs)
{
    pollfd entry = {fd, POLLIN, 0};
    return poll(&entry, 1, timeoutMs) > 0;
}

bool ReceiveExactly(int fd, char* out, size_t size, int timeoutMs)
{
    size_t done = 0;
    while (done < size) {
        if (!WaitReadable(fd, timeoutMs))
            return false;
        const ssize_t got = recv(fd, out + done, size - done, 0);
        if (got <= 0)
            return false;
        done += static_cast<size_t>(got);
    }
    return true;
}

} // namespace testing_support
