#include "web/admission/PeerAdmission.h"

#include <algorithm>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/socket.h>

namespace {

const char kMappedPrefix[] = "::ffff:";
// civetweb's largest request head.
const size_t kHeadBytes = 16384;
const unsigned char kTlsHandshakeRecord = 0x16;
const size_t kTlsRecordHeader = 5;

// The socket's received bytes not yet read, as many as a request head can have.
std::string PeekedBytes(int socket)
{
    char bytes[kHeadBytes];
    const ssize_t got = recv(socket, bytes, sizeof(bytes), MSG_PEEK | MSG_DONTWAIT);
    return got > 0 ? std::string(bytes, static_cast<size_t>(got)) : std::string();
}

bool IsTlsOpening(const std::string& bytes)
{
    return !bytes.empty() && static_cast<unsigned char>(bytes[0]) == kTlsHandshakeRecord;
}

bool HoldsWholeTlsRecord(const std::string& bytes)
{
    if (bytes.size() < kTlsRecordHeader)
        return false;
    const size_t length = (static_cast<unsigned char>(bytes[3]) << 8) | static_cast<unsigned char>(bytes[4]);
    return bytes.size() >= kTlsRecordHeader + length;
}

bool HoldsWholeHead(const std::string& bytes)
{
    return bytes.find("\r\n\r\n") != std::string::npos || bytes.find("\n\n") != std::string::npos;
}

// True when the socket's received bytes, not yet read, hold a whole request head or a whole
// first TLS record: the connection only waits for a worker.
bool HoldsWholeOpening(int socket)
{
    const std::string bytes = PeekedBytes(socket);
    return IsTlsOpening(bytes) ? HoldsWholeTlsRecord(bytes) : HoldsWholeHead(bytes);
}

// True when the peer has reset the connection, or has shut its side without a plain request
// head that could still be answered: a TLS handshake cannot finish once the client has.
bool PeerHasEnded(int socket)
{
    tcp_info info{};
    socklen_t size = sizeof(info);
    if (getsockopt(socket, IPPROTO_TCP, TCP_INFO, &info, &size) != 0)
        return false;
    if (info.tcpi_state == TCP_CLOSE)
        return true;
    if (info.tcpi_state != TCP_CLOSE_WAIT)
        return false;
    const std::string bytes = PeekedBytes(socket);
    return IsTlsOpening(bytes) || !HoldsWholeHead(bytes);
}

// Discards what the peer sent and shuts the socket both ways: the worker that takes it reads
// its end at once, with no bytes to work on (a ClientHello would cost a handshake's keys).
void Drop(int socket)
{
    char bytes[kHeadBytes];
    for (int i = 0; i < 4 && recv(socket, bytes, sizeof(bytes), MSG_DONTWAIT) > 0; ++i) {
    }
    shutdown(socket, SHUT_RDWR);
}

} // namespace

bool CPeerAdmission::Admit(int socket, const std::string& peer, int port)
{
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        const Clock::time_point now = Clock::now();
        Forget(socket, now);
        PeerSockets& sockets = m_mapPeers[peer];
        if (sockets.counted >= nMaxPerPeer) {
            const int ended = UncountEnded(peer);
            sockets.counted -= ended;
            sockets.ended += ended;
        }
        if (sockets.counted >= nMaxPerPeer || sockets.counted + sockets.ended >= nMaxSocketsPerPeer)
            return false;
        ++sockets.counted;
        Connection& connection = m_mapSockets[socket];
        connection.peer = peer;
        connection.port = port;
        connection.sequence = ++m_nAdmissions;
        connection.accepted = now;
        if (m_nHeld < nWorkers) {
            connection.held = true;
            connection.heldSince = now;
            ++m_nHeld;
        }
    }
    m_Admitted.notify_one();
    return true;
}

void CPeerAdmission::HeadArrived(const std::string& peer, int port)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    for (auto& counted : m_mapSockets) {
        if (counted.second.port == port && counted.second.peer == peer)
            counted.second.waiting = false;
    }
}

void CPeerAdmission::Closed(int socket)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    Forget(socket, Clock::now());
}

void CPeerAdmission::Clear()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_mapSockets.clear();
    m_mapPeers.clear();
    m_nHeld = 0;
}

void CPeerAdmission::Forget(int socket, Clock::time_point now)
{
    auto counted = m_mapSockets.find(socket);
    if (counted == m_mapSockets.end())
        return;
    auto sockets = m_mapPeers.find(counted->second.peer);
    if (sockets != m_mapPeers.end()) {
        --(counted->second.ended ? sockets->second.ended : sockets->second.counted);
        if (sockets->second.counted <= 0 && sockets->second.ended <= 0)
            m_mapPeers.erase(sockets);
    }
    const bool held = counted->second.held;
    m_mapSockets.erase(counted);
    if (!held)
        return;
    // The worker takes the connection queued first.
    --m_nHeld;
    Connection* next = nullptr;
    for (auto& queued : m_mapSockets) {
        if (!queued.second.held && (!next || queued.second.sequence < next->sequence))
            next = &queued.second;
    }
    if (next) {
        next->held = true;
        next->heldSince = now;
        ++m_nHeld;
    }
}

int CPeerAdmission::UncountEnded(const std::string& peer)
{
    int ended = 0;
    for (auto& counted : m_mapSockets) {
        Connection& connection = counted.second;
        if (connection.peer != peer || connection.ended || !connection.waiting || !PeerHasEnded(counted.first))
            continue;
        connection.ended = true;
        // Nothing is left to wait for: the watch does not cut it again.
        connection.waiting = false;
        Drop(counted.first);
        ++ended;
    }
    return ended;
}

int CPeerAdmission::Counted() const
{
    int counted = 0;
    for (const auto& peer : m_mapPeers)
        counted += peer.second.counted;
    return counted;
}

CPeerAdmission::Clock::duration CPeerAdmission::HeadDeadline(int open, int own)
{
    const int steps = nWorkers - nMaxPerPeer;
    const double free = static_cast<double>(std::clamp(nWorkers - open, 0, steps)) / steps;
    const double ownRoom = static_cast<double>(std::clamp(nMaxPerPeer - own, 0, nMaxPerPeer - 1)) / (nMaxPerPeer - 1);
    const double share = std::max(free, ownRoom);
    return std::chrono::milliseconds(nShortestHeadMs +
                                     static_cast<int>((nHeadTimeoutMs - nShortestHeadMs) * share + 0.5));
}

int CPeerAdmission::CutOverdue(Clock::time_point now, const Cut& cut, Clock::time_point& next)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return CutOverdueLocked(now, cut, next);
}

int CPeerAdmission::CutOverdueLocked(Clock::time_point now, const Cut& cut, Clock::time_point& next)
{
    const int open = Counted();
    next = Clock::time_point::max();
    int cuts = 0;
    for (auto& counted : m_mapSockets) {
        Connection& connection = counted.second;
        if (!connection.waiting)
            continue;
        const auto peer = m_mapPeers.find(connection.peer);
        const Clock::duration deadline = HeadDeadline(open, peer == m_mapPeers.end() ? 1 : peer->second.counted);
        const Clock::time_point due = (connection.held ? connection.heldSince : connection.accepted) + deadline;
        if (now < due) {
            next = std::min(next, due);
            continue;
        }
        // Its whole head waits to be read: looked at again once a worker may have taken it.
        if (!connection.held && HoldsWholeOpening(counted.first)) {
            next = std::min(next, now + std::chrono::milliseconds(nShortestHeadMs));
            continue;
        }
        // Cut once: the socket stays counted until civetweb has seen its end and closed it.
        connection.waiting = false;
        cut(counted.first, connection.peer);
        ++cuts;
    }
    return cuts;
}

std::string CPeerAdmission::PeerKey(const std::string& addressText)
{
    const size_t prefixLength = sizeof(kMappedPrefix) - 1;
    if (addressText.size() > prefixLength && addressText.compare(0, prefixLength, kMappedPrefix) == 0 &&
        addressText.find('.', prefixLength) != std::string::npos)
        return addressText.substr(prefixLength);
    return addressText;
}

CPeerAdmission& WebPeerAdmission()
{
    static CPeerAdmission admission;
    return admission;
}
