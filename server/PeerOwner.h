#pragma once
#include <string>
#include <sys/types.h>

// The kernel's row of the local socket at the other end of a loopback TCP connection.
struct LoopbackPeerRow {
    // The TCP state as the table writes it: 1 established, 5 FIN_WAIT2, 6 TIME_WAIT and so on.
    unsigned int m_nState = 0;
    // Meaningful only while established: a socket whose process has closed it lists uid 0.
    uid_t m_Owner = 0;
};

// Finds the peer's row in the kernel's table of TCP sockets by the peer's address and port.
// False when the socket is not found there (a peer on another computer, or the table cannot
// be read). Reads the table file.
bool FindLoopbackPeerRow(int socket, LoopbackPeerRow& row, const std::string& table = "/proc/net/tcp");

// A controller may administer the service: its socket is open (established) and belongs to
// root or to the service's user. False when the row is missing or in any other state.
bool IsTrustedControllerPeer(int socket, const std::string& table = "/proc/net/tcp");
