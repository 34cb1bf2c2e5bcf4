#pragma once
#include <string>
#include <sys/types.h>

// The user owning the local socket at the other end of a loopback TCP connection, found in
// the kernel's table of TCP sockets by the peer's address and port. False when the socket is
// not found there (a peer on another computer, or the table cannot be read).
bool FindLoopbackPeerOwner(int socket, uid_t& owner, const std::string& table = "/proc/net/tcp");

// A controller may administer the service: its socket belongs to root or to the service's user.
bool IsTrustedControllerPeer(int socket);
