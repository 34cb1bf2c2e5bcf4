#pragma once
#include <cstddef>
#include <netinet/in.h>

namespace testing_support {

// 127.0.0.1:port.
sockaddr_in Loopback(int port);
// A TCP connection to 127.0.0.1:port from the loopback address source ("127.0.0.2" stands for
// another host); -1 when it cannot be made.
int ConnectFrom(const char* source, int port);
// True when the socket has something to read (or was closed) within the limit.
bool WaitReadable(int fd, int timeoutMs);
// Exactly size bytes, each read within the limit.
bool ReceiveExactly(int fd, char* out, size_t size, int timeoutMs);

} // namespace testing_support
