#pragma once

namespace server_testing {

// A non-blocking UDP socket bound to the loopback address source; -1 when not made.
int UdpFrom(const char* source);

// Reads every answer waiting on the socket; how many there were.
long DrainAnswers(int fd);

} // namespace server_testing
