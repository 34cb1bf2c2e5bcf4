#include "support/DiscoveryWire.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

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

} // namespace server_testing
