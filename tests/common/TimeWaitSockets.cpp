/*
 * Creates loopback TCP connections whose accepting ends close first, so those ends stay in
 * TIME_WAIT, and reports the addresses of each such end. A listener on a port the kernel chooses
 * accepts each connection from a 127.0.4.x source that cycles. Ends records the accepted socket's
 * addresses, and the client waits for the peer's close before it closes in turn.
 */
#include "common/TimeWaitSockets.h"

#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "common/LoopbackSocket.h"

namespace testing_support {

namespace {

bool Ends(int fd, SocketEnds& ends)
{
    socklen_t length = sizeof(ends.local);
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&ends.local), &length) != 0)
        return false;
    length = sizeof(ends.remote);
    return getpeername(fd, reinterpret_cast<sockaddr*>(&ends.remote), &length) == 0;
}

} // namespace

std::vector<SocketEnds> MakeTimeWaitSockets(int count, int hosts)
{
    std::vector<SocketEnds> made;
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = Loopback(0);
    socklen_t length = sizeof(address);
    // Its sockets in TIME_WAIT then keep no one who binds the port with SO_REUSEADDR from it.
    const int on = 1;
    if (listener < 0 || setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        listen(listener, 16) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (listener >= 0)
            close(listener);
        return made;
    }
    const int port = ntohs(address.sin_port);
    for (int i = 0; i < count; ++i) {
        const std::string source = "127.0.4." + std::to_string(1 + i % hosts);
        const int client = ConnectFrom(source.c_str(), port);
        if (client < 0)
            continue;
        const int accepted = WaitReadable(listener, 1000) ? accept(listener, nullptr, nullptr) : -1;
        SocketEnds ends;
        // The addresses are read before the socket is closed, since a closed descriptor has none
        // to report.
        const bool known = accepted >= 0 && Ends(accepted, ends);
        if (accepted >= 0)
            close(accepted);
        // The client sees the accepting end's FIN before its own close answers it.
        if (known && WaitReadable(client, 1000))
            made.push_back(ends);
        close(client);
    }
    close(listener);
    return made;
}

} // namespace testing_support
