/*
 * Stands in for civetweb's accept and close, so each accepted socket is admitted into the shared
 * peer table under its address and port and released when closed. A refused or failed admission
 * closes the new socket and reports it as an aborted accept. Exceptions from the table are logged
 * and never reach civetweb's C code.
 */
#include "web/admission/SocketHooks.h"

#include <cerrno>
#include <exception>
#include <netdb.h>
#include <netinet/in.h>
#include <string>
#include <unistd.h>

#include "platform/Log.h"
#include "web/admission/PeerAdmission.h"

namespace {

// The address as civetweb writes it into remote_addr.
std::string AddressText(const sockaddr* address, socklen_t length)
{
    char text[NI_MAXHOST] = "";
    if (address->sa_family == AF_INET || address->sa_family == AF_INET6)
        getnameinfo(address, length, text, sizeof(text), nullptr, 0, NI_NUMERICHOST);
    return text;
}

// The port as civetweb writes it into remote_port.
int PortOf(const sockaddr* address)
{
    if (address->sa_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in*>(address)->sin_port);
    if (address->sa_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6*>(address)->sin6_port);
    return 0;
}

bool Admit(int socket, const std::string& peer, int port)
{
    try {
        // An exception counts as a refusal, so the socket is closed rather than left uncounted.
        if (WebPeerAdmission().Admit(socket, peer, port))
            return true;
        CKRLog::LogLimited("web connections " + peer,
                           "Too many web connections from " + peer + ". Connection is closed");
    } catch (const std::exception& e) {
        CKRLog::LogData(std::string("Web connection not counted: ") + e.what());
    }
    return false;
}

} // namespace

extern "C" int kr_web_accept(int listener, sockaddr* address, socklen_t* length)
{
    const int socket = accept(listener, address, length);
    if (socket < 0)
        return socket;
    if (Admit(socket, CPeerAdmission::PeerKey(AddressText(address, *length)), PortOf(address)))
        return socket;
    close(socket);
    // The caller sees -1 with ECONNABORTED, as from an accept whose connection was aborted.
    errno = ECONNABORTED;
    return -1;
}

extern "C" int kr_web_close(int fd)
{
    try {
        // The descriptor is closed even when forgetting it throws.
        WebPeerAdmission().Closed(fd);
    } catch (const std::exception& e) {
        CKRLog::LogData(std::string("Web connection not released: ") + e.what());
    }
    return close(fd);
}
