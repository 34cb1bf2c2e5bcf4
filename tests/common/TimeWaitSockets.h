#pragma once
#include <netinet/in.h>
#include <vector>

namespace testing_support {

// One end of a TCP connection: its own address and its peer's.
struct SocketEnds {
    sockaddr_in local;
    sockaddr_in remote;
};

// Fills the kernel's TCP table: count loopback connections to a listener of its own, from the
// addresses 127.0.4.1 ... 127.0.4.<hosts> in turn, each closed first by the end that accepted
// it, so that end stays in TIME_WAIT for a minute (on the listener's port: no client port
// stays taken). Answers those ends; fewer when a connection cannot be made (each wait is
// bounded by a second). Beyond the kernel's limit of sockets in TIME_WAIT, an end closes at once.
std::vector<SocketEnds> MakeTimeWaitSockets(int count, int hosts);

} // namespace testing_support
