#pragma once
#include <sys/socket.h>

// civetweb.c is compiled with accept and close renamed to these, so every socket it accepts is
// counted for its peer in WebPeerAdmission() until civetweb closes it, whichever way (a request
// answered, a failed TLS handshake, a connection still queued at the stop).

// Accepts as accept does, noting the peer's address and port. A peer that already holds its
// most is closed at once and answered -1 (errno ECONNABORTED), logged at most once a second
// for that peer.
extern "C" int kr_web_accept(int listener, sockaddr* address, socklen_t* length);
// Closes as close does, and forgets the socket's count.
extern "C" int kr_web_close(int fd);
