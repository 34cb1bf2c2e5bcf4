#include "server/PeerOwner.h"

#include <arpa/inet.h>
#include <cstdio>
#include <fstream>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const unsigned int kEstablished = 1;

bool AddressOf(int socket, bool peer, sockaddr_in& address)
{
    socklen_t length = sizeof(address);
    sockaddr* raw = reinterpret_cast<sockaddr*>(&address);
    const int result = peer ? getpeername(socket, raw, &length) : getsockname(socket, raw, &length);
    return result == 0 && address.sin_family == AF_INET;
}

// One "address:port" of the table: the address as the kernel stores it, the port in host order.
bool Matches(const char* text, const sockaddr_in& address)
{
    unsigned int raw = 0;
    unsigned int port = 0;
    return std::sscanf(text, "%8X:%4X", &raw, &port) == 2 && raw == address.sin_addr.s_addr &&
           port == ntohs(address.sin_port);
}

} // namespace

bool FindLoopbackPeerRow(int socket, LoopbackPeerRow& row, const std::string& table)
{
    sockaddr_in peer = {};
    sockaddr_in local = {};
    if (!AddressOf(socket, true, peer) || !AddressOf(socket, false, local))
        return false;
    std::ifstream in(table);
    std::string line;
    std::getline(in, line); // the heading
    while (std::getline(in, line)) {
        char own[64];
        char remote[64];
        unsigned int state = 0;
        unsigned int uid = 0;
        // sl local rem st tx:rx tr:when retrnsmt uid
        if (std::sscanf(line.c_str(), " %*s %63s %63s %X %*s %*s %*s %u", own, remote, &state, &uid) != 4)
            continue;
        if (Matches(own, peer) && Matches(remote, local)) {
            row.m_nState = state;
            row.m_Owner = static_cast<uid_t>(uid);
            return true;
        }
    }
    return false;
}

bool IsTrustedControllerPeer(int socket, const std::string& table)
{
    LoopbackPeerRow row;
    return FindLoopbackPeerRow(socket, row, table) && row.m_nState == kEstablished &&
           (row.m_Owner == 0 || row.m_Owner == geteuid());
}
