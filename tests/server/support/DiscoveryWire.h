#pragma once
#include <string>
#include <sys/types.h>
#include <vector>

namespace server_testing {

// A non-blocking UDP socket bound to the loopback address source; -1 when not made.
int UdpFrom(const char* source);

// Reads every answer waiting on the socket; how many there were.
long DrainAnswers(int fd);

// Sends one discovery request with that id from the socket to 127.0.0.1:port and waits at most
// timeoutMs for its answer (answers to other ids are read and passed over); true when it came.
bool AskOnce(int fd, int port, int requestId, int timeoutMs);

// A raw IPv4 socket whose datagrams carry the IP header the test writes (root only); -1 when
// not made.
int RawIpSocket();

// Sends the payload through the raw socket to 127.0.0.1:port in a UDP datagram from the
// source address and port, forged as any host can (and without a UDP checksum, as IPv4
// allows); true when sent.
bool SendForged(int raw, const char* source, int sourcePort, int port, const std::vector<char>& payload);

} // namespace server_testing
