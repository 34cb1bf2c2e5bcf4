#pragma once
#include <netinet/in.h>
#include <sys/types.h>

// The kernel's answer for one TCP socket.
struct TcpSocketRow {
    // The TCP state: 1 established, 4 FIN_WAIT1, 5 FIN_WAIT2, 6 TIME_WAIT and so on.
    unsigned int m_nState = 0;
    // The socket's owner; meaningful only while the socket is live (m_nInode not 0): one whose
    // process has closed it answers uid 0.
    uid_t m_Owner = 0;
    // 0 for a socket that no process holds any more (closed by its owner, or TIME_WAIT).
    unsigned int m_nInode = 0;
};

// Asks the kernel's socket diagnostics (netlink) for the one IPv4 TCP socket of this address
// pair, in any state; reads no file and does not walk the socket table. False when there is no
// such socket or the kernel gives no answer. Waits at most a second for the kernel's reply.
bool FindTcpSocket(const sockaddr_in& local, const sockaddr_in& remote, TcpSocketRow& row);

// A controller may administer the service: the socket at the other end of this loopback
// connection is still held by a process (in any state, so a peer that has only shut its
// writing side counts) and belongs to root or to the service's effective user. False when that
// socket is not found or its owner has closed it. Blocks as FindTcpSocket.
bool IsTrustedControllerPeer(int socket);
