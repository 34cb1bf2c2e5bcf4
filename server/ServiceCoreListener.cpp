/*
 * Runs the service's listening socket: MainThreadFunc binds it, to the configured port or a
 * fallback, and starts listening, then ListenLoop accepts connections on one thread. Each new
 * connection waits in a poll set until its first message can be peeked, which classifies it and
 * hands it to AdmitConnection for the main or the controller pool, or until its five-second
 * deadline closes it. The waiting connections and those of one peer address not yet authorised are
 * both capped by displacing the oldest. StopListener makes the wake descriptor readable, which
 * ends the loop, then joins the thread and closes both descriptors.
 */
#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/Functions.h"
#include "platform/Log.h"
#include "server/PeerOwner.h"
#include "server/ServiceConnection.h"
#include "server/ServiceCore.h"

namespace {

using Clock = std::chrono::steady_clock;

// The listen backlog; the system may cap it lower.
const int kListenBacklog = 666;
// At most this many bytes of the first message are peeked and handed to IsServerConnectionPacket.
const int kFirstMessageLimit = 256;
// How long a new connection may take to send its first message.
const auto kFirstMessageWait = std::chrono::seconds(5);
// Connections waiting for their first message; beyond it the longest waiting one is closed.
const size_t kMaxWaitingPeers = 64;
// Connections one peer address may hold before they are authorised, waiting ones included; a
// new one takes the place of the first accepted of them.
const int kMaxUnauthorisedPerPeer = 4;
// Minimum gap between logged poll or accept errors; an accept error that means the listener is
// gone is always logged.
const auto kAcceptErrorLogInterval = std::chrono::seconds(1);
// After any other failed accept the listening socket leaves the poll set for this long.
const auto kAcceptPause = std::chrono::milliseconds(20);
// Out of descriptors: give the connections that run time to end.
const auto kAcceptPauseNoDescriptors = std::chrono::milliseconds(500);

// A connection accepted but not admitted yet; deadline is acceptedAt plus kFirstMessageWait.
struct WaitingPeer {
    int socket;
    std::string address;
    Clock::time_point acceptedAt;
    Clock::time_point deadline;
};

// One line, at most once a second, for a connection closed to make room for a new one.
void LogDisplaced(const std::string& displaced)
{
    CKRLog::LogLimited("displaced", "Not authorised yet, closed to make room for a new connection: " + displaced);
}

// Makes room for a new connection from an address that holds kMaxUnauthorisedPerPeer
// connections not authorised yet: the first accepted of them that may give its slot up,
// waiting for its first message or in a pool, is closed.
void DisplaceOldestFrom(const std::string& address, std::vector<WaitingPeer>& waiting,
                        CIncomingConnectionPool& mainPool, CIncomingConnectionPool& controllerPool)
{
    auto oldestWaiting = waiting.end();
    for (auto it = waiting.begin(); it != waiting.end(); ++it) {
        if (it->address == address && (oldestWaiting == waiting.end() || it->acceptedAt < oldestWaiting->acceptedAt))
            oldestWaiting = it;
    }
    CIncomingConnectionPool* oldestPool = nullptr;
    // A pool wins only with a connection strictly older than the oldest waiting one, or than any
    // time when none waits.
    Clock::time_point oldest = oldestWaiting == waiting.end() ? Clock::time_point::max() : oldestWaiting->acceptedAt;
    for (CIncomingConnectionPool* pool : {&mainPool, &controllerPool}) {
        Clock::time_point acceptedAt;
        if (pool->OldestUnauthorisedFrom(address, acceptedAt) && acceptedAt < oldest) {
            oldest = acceptedAt;
            oldestPool = pool;
        }
    }
    std::string displaced;
    if (oldestPool)
        displaced = oldestPool->DisplaceOldestUnauthorisedFrom(address);
    // When no pool gave a connection up, the oldest waiting one is closed instead; with neither,
    // nothing is closed and nothing is logged.
    if (displaced.empty() && oldestWaiting != waiting.end()) {
        CloseSocket(oldestWaiting->socket);
        waiting.erase(oldestWaiting);
        displaced = "a connection without its first message from " + address;
    }
    if (!displaced.empty())
        LogDisplaced(displaced);
}

std::string WithErrorCode(const std::string& text, int code)
{
    return text + ". Error code: " + std::to_string(code);
}

// Errors that say the listening socket itself is gone; every other error of accept is
// transient (a connection that failed before it was taken, or no descriptor free for now).
bool IsListenerGone(int error)
{
    return error == EBADF || error == EINVAL || error == ENOTSOCK || error == EFAULT;
}

// All IPv4 addresses; a port outside 1 to 65535 cannot be bound (EINVAL).
bool BindToPort(int socket, int port)
{
    // errno is set by hand so the caller finds the failure in errno as after a failed bind.
    if (port < 1 || port > 65535) {
        errno = EINVAL;
        return false;
    }
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(static_cast<uint16_t>(port));
    return bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
}

std::string AddressText(const sockaddr_in& address)
{
    // The zeroed buffer gives an empty string if inet_ntop fails.
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address.sin_addr, text, sizeof(text));
    return text;
}

bool IsLoopback(const std::string& address) { return address.compare(0, 4, "127.") == 0; }

int MillisecondsUntil(Clock::time_point when, Clock::time_point now)
{
    if (when <= now)
        return 0;
    // Rounded up, so poll does not wake before the deadline: 1.2 ms left gives 2.
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(when - now).count());
}

} // namespace

unsigned int CServerCore::MainThreadFunc(void* argument)
{
    CServerCore* core = static_cast<CServerCore*>(argument);
    {
        // m_SwitchMutex is held for binding, listening and the discovery start only, not for the
        // loop.
        utils::CAutoLock lock(core->m_SwitchMutex);
        if (!core->BindSocketPort())
            return 0;
        if (listen(core->m_nListenSocket, kListenBacklog) != 0) {
            CKRLog::LogData(WithErrorCode("Failed to listen socket.", GetSocketErrorCode()));
            return 0;
        }
        // Discovery starts only when enabled and not already running; failing to start it ends the
        // thread before any connection is accepted.
        if (core->IsZadivUzedEnabled() && !core->m_hDiscoveryThread && !core->StartDiscoveryThread())
            return 0;
    }
    core->ListenLoop();
    return 0;
}

bool CServerCore::BindSocketPort()
{
    // Non-blocking, so accept4 after a spurious readiness fails with EAGAIN instead of blocking
    // the loop.
    m_nListenSocket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (m_nListenSocket < 0) {
        CKRLog::LogData(WithErrorCode("Failed to create listener socket.", GetSocketErrorCode()));
        return false;
    }
    const int configured = GetServicePort();
    std::vector<int> ports = {configured};
    ports.insert(ports.end(), std::begin(nFallbackPorts), std::end(nFallbackPorts));

    // The configured port is tried first, then each fallback in order; one socket serves every
    // attempt, since a failed bind leaves it unbound.
    for (int port : ports) {
        const int on = 1;
        if (setsockopt(m_nListenSocket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0)
            CKRLog::LogData(WithErrorCode("setsockopt() error.", GetSocketErrorCode()));
        if (!BindToPort(m_nListenSocket, port)) {
            CKRLog::LogData(WithErrorCode("Failed to bind listener socket.", GetSocketErrorCode()));
            continue;
        }
        // A fallback that bound becomes the configured port and is saved, so the next start tries
        // it first.
        if (port != configured) {
            CKRLog::LogData("Binded to alternative port: " + std::to_string(port));
            SetServicePort(port);
            SaveConfig();
        }
        SetIPPortConfig(port, false);
        return true;
    }
    return false;
}

// Accepts connections and admits each by its first message. Peers that have not sent it yet
// wait in one poll set with a deadline each, so none of them holds up the others.
void CServerCore::ListenLoop()
{
    std::vector<WaitingPeer> waiting;
    Clock::time_point acceptResumes = Clock::now();
    Clock::time_point lastErrorLog = Clock::now() - kAcceptErrorLogInterval;

    for (;;) {
        Clock::time_point now = Clock::now();
        // Peers whose deadline has come are closed before the poll set is built, so none of them
        // gives a zero timeout.
        waiting.erase(std::remove_if(waiting.begin(), waiting.end(),
                                     [now](const WaitingPeer& peer) {
                                         if (peer.deadline > now)
                                             return false;
                                         CloseSocket(peer.socket);
                                         return true;
                                     }),
                      waiting.end());

        const bool acceptOpen = now >= acceptResumes;
        std::vector<pollfd> fds;
        fds.push_back({m_nListenerWakeFd, POLLIN, 0});
        // Index 0 is the wake descriptor and 1 the listener; poll ignores a negative descriptor,
        // which keeps accept off during a pause.
        fds.push_back({acceptOpen ? m_nListenSocket : -1, POLLIN, 0});
        // With accept open and no peer waiting, poll waits without limit; otherwise until the
        // nearest deadline or the end of the pause.
        int timeout = acceptOpen ? -1 : MillisecondsUntil(acceptResumes, now);
        for (const WaitingPeer& peer : waiting) {
            fds.push_back({peer.socket, POLLIN, 0});
            const int left = MillisecondsUntil(peer.deadline, now);
            timeout = timeout < 0 ? left : std::min(timeout, left);
        }

        const int ready = poll(fds.data(), fds.size(), timeout);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            if (Clock::now() - lastErrorLog >= kAcceptErrorLogInterval) {
                CKRLog::LogData(WithErrorCode("Listener poll error", GetSocketErrorCode()));
                lastErrorLog = Clock::now();
            }
            // A failing poll is retried only after a pause, so it cannot spin the thread.
            std::this_thread::sleep_for(kAcceptPauseNoDescriptors);
            continue;
        }
        // Any event on the wake descriptor ends the loop; the waiting peers are closed after it.
        if (fds[0].revents != 0)
            break;

        std::vector<WaitingPeer> stillWaiting;
        for (size_t i = 0; i < waiting.size(); ++i) {
            // What the listener logs about a connection comes before its authorisation.
            const CKRLog::SourceScope untrusted(nullptr);
            const WaitingPeer& peer = waiting[i];
            // fds[i + 2] belongs to waiting[i], since both were built from the same vector after
            // the expired peers left it.
            if (fds[i + 2].revents == 0) {
                stillWaiting.push_back(peer);
                continue;
            }
            char bytes[kFirstMessageLimit];
            // MSG_PEEK leaves the bytes in the socket, so the admitted connection still reads its
            // first message whole.
            const ssize_t got = recv(peer.socket, bytes, sizeof(bytes), MSG_PEEK | MSG_DONTWAIT);
            if (got < 0 && (errno == EAGAIN || errno == EINTR)) {
                stillWaiting.push_back(peer);
                continue;
            }
            ConnType type = eConnSync;
            // A zero result means the peer closed; that, any other recv error or an unrecognised
            // packet closes the socket.
            if (got <= 0 ||
                !CServerConnection::IsServerConnectionPacket(bytes, static_cast<int>(got), type, peer.address)) {
                CloseSocket(peer.socket);
                continue;
            }
            // The socket leaves the waiting list here, handed to AdmitConnection, which either
            // pools it or closes it.
            AdmitConnection(peer.socket, type, peer.address, peer.acceptedAt);
        }
        waiting.swap(stillWaiting);

        // POLLERR and POLLHUP also lead to accept4, so a failure surfaces as its error.
        if (!(fds[1].revents & (POLLIN | POLLERR | POLLHUP)))
            continue;
        sockaddr_in peerAddress = {};
        socklen_t length = sizeof(peerAddress);
        const int socket = accept4(m_nListenSocket, reinterpret_cast<sockaddr*>(&peerAddress), &length, SOCK_CLOEXEC);
        if (socket >= 0) {
            const CKRLog::SourceScope untrusted(nullptr);
            const std::string address = AddressText(peerAddress);
            CKRLog::LogLimited("accept " + address, "Client is trying to connect.");
            const int waitingFromPeer = static_cast<int>(std::count_if(
                waiting.begin(), waiting.end(), [&address](const WaitingPeer& peer) { return peer.address == address; }));
            // For example one waiting and three pooled connections from an address make four, so
            // one of them is displaced before the new one is kept.
            if (waitingFromPeer + CountUnauthorisedFrom(address) >= kMaxUnauthorisedPerPeer)
                DisplaceOldestFrom(address, waiting, m_MainPool, m_ControllerPool);
            // Every message goes out whole in one write: Nagle's wait for the peer's delayed
            // acknowledgement would only hold small replies back.
            const int on = 1;
            setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
            // waiting is in accept order, so its front is the connection that has waited longest.
            if (waiting.size() >= kMaxWaitingPeers) {
                CloseSocket(waiting.front().socket);
                waiting.erase(waiting.begin());
            }
            const Clock::time_point acceptedAt = Clock::now();
            waiting.push_back({socket, address, acceptedAt, acceptedAt + kFirstMessageWait});
            continue;
        }

        const int error = GetSocketErrorCode();
        if (error == EAGAIN || error == EWOULDBLOCK || error == EINTR)
            continue;
        now = Clock::now();
        if (IsListenerGone(error) || now - lastErrorLog >= kAcceptErrorLogInterval) {
            CKRLog::LogData("Client is trying to connect.");
            CKRLog::LogData(WithErrorCode("Error socket accept", error));
            lastErrorLog = now;
        }
        if (IsListenerGone(error))
            break;
        const bool outOfDescriptors = error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
        // Until acceptResumes the listener stays out of the poll set; running out of descriptors
        // pauses longer than other errors.
        acceptResumes = now + (outOfDescriptors ? kAcceptPauseNoDescriptors : kAcceptPause);
    }

    for (const WaitingPeer& peer : waiting)
        CloseSocket(peer.socket);
}

int CServerCore::CountUnauthorisedFrom(const std::string& peer)
{
    return m_MainPool.CountUnauthorisedFrom(peer) + m_ControllerPool.CountUnauthorisedFrom(peer);
}

void CServerCore::AdmitConnection(int socket, ConnType type, const std::string& peer,
                                  std::chrono::steady_clock::time_point acceptedAt)
{
    // Browse, sync and pending connections go to the main pool; a controller connection must come
    // from a loopback address and pass IsTrustedControllerPeer; any other type is closed.
    CIncomingConnectionPool* pool = nullptr;
    switch (type) {
    case eConnBrowse:
    case eConnSync:
    case eConnPending:
        pool = &m_MainPool;
        break;
    case eConnGui:
        if (!IsLoopback(peer)) {
            CloseSocket(socket);
            return;
        }
        // Only root and the service's own user may administer it, decided before any command is read.
        if (!IsTrustedControllerPeer(socket)) {
            CloseSocket(socket);
            CKRLog::LogLimited("controller refused " + peer,
                               "Controller connection refused: its peer is no open socket of root or of the "
                               "service's user. Peer: " + peer);
            return;
        }
        pool = &m_ControllerPool;
        break;
    default:
        CKRLog::LogLimited("unknown type " + peer, "Unknown connection type");
        CloseSocket(socket);
        return;
    }
    CServerConnection* connection = new CServerConnection(pool, type);
    connection->SetPeerAddress(peer);
    connection->SetAcceptedAt(acceptedAt);
    std::string displaced;
    // Only when the pool refuses the connection does this code delete it and close the socket.
    if (!pool->addConnection(socket, connection, &displaced)) {
        delete connection;
        CloseSocket(socket);
        CKRLog::LogLimited("pool full " + peer, "No free application connections");
    } else if (!displaced.empty()) {
        LogDisplaced(displaced);
    }
}

void CServerCore::StopListener()
{
    if (!m_hListenerThread)
        return;
    // Writing the eight bytes makes the wake descriptor readable, which ends ListenLoop at its
    // poll; EINTR is retried.
    const uint64_t one = 1;
    while (write(m_nListenerWakeFd, &one, sizeof(one)) < 0 && errno == EINTR) {
    }
    pthread_join(m_hListenerThread, nullptr);
    m_hListenerThread = 0;
    // Descriptors are closed only after the join, so the loop never polls a closed one.
    close(m_nListenerWakeFd);
    m_nListenerWakeFd = -1;
    if (m_nListenSocket >= 0) {
        close(m_nListenSocket);
        m_nListenSocket = -1;
    }
}
