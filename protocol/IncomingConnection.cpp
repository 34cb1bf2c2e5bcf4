/*
 * Runs each accepted connection on its own detached thread. InitializeSocket hands the socket to
 * both buffers and starts ConnectionThreadPoll, which runs proceedPoll, closes the socket and has
 * the pool destroy the connection. proceedPoll waits for data in slices, lets the receive buffer
 * assemble a message and passes each complete one to the derived HandleRequest. The loop ends on a
 * false return, a timeout, a socket error, a stop, displacement or a missed authorisation
 * deadline. m_nSlot changes only by compare-and-swap, so the pool's Displace and the thread's
 * KeepSlot cannot both win, while m_TerminatingMutex guards the stop flag and the socket handle.
 */
#include "protocol/IncomingConnection.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <exception>
#include <poll.h>
#include <sys/socket.h>

#include "platform/BrennickCrossPlatform.h"
#include "platform/Functions.h"
#include "platform/Log.h"
#include "protocol/IncomingConnectionPool.h"

CIncomingConnection::CIncomingConnection(CIncomingConnectionPool* pool)
    : m_nSocket(0), m_nStage(0), m_nSlot(eSlotOpen), m_nRequestId(0), m_pPool(pool), m_bTerminating(false),
      m_strConnectionId(NextConnectionId())
{
}

CIncomingConnection::~CIncomingConnection() = default;

std::string CIncomingConnection::NextConnectionId()
{
    // Ids start at 10000, and the atomic increment keeps them distinct when threads create
    // connections at once.
    static std::atomic<unsigned long long> next{10000};
    return std::to_string(next++);
}

int CIncomingConnection::GetSocketTimeoutSeconds() { return 15; }

int CIncomingConnection::GetHardTransferTimeoutSeconds() { return 15; }

int CIncomingConnection::GetAuthorisationDeadlineSeconds() { return 30; }

bool CIncomingConnection::InitializeSocket(int socket)
{
    m_nSocket = socket;
    m_RecvBuffer.m_nSocket = socket;
    m_SendBuffer.m_nSocket = socket;
    // The buffers get the socket before the thread starts, since the thread reads through them at
    // once; on failure the socket is left open for the caller.
    if (!BrennickCreateDetachedWorkerThread(ConnectionThreadPoll, this)) {
        CKRLog::LogData(GetConnectionInfo() + " CServerConnection: InitializeSocket. Failed to create Thread");
        return false;
    }
    return true;
}

unsigned int CIncomingConnection::ConnectionThreadPoll(void* connection)
{
    CIncomingConnection* self = static_cast<CIncomingConnection*>(connection);
    {
        // The scope closes before deleteConnection, so the log source never outlives the
        // connection it points to.
        const CKRLog::SourceScope scope(self);
        try {
            self->proceedPoll();
        } catch (const std::exception& e) {
            CKRLog::LogData(self->GetConnectionInfo() + " Connection ended by an exception: " + e.what());
            // An exception skips proceedPoll's own FreeSocket, so the socket is closed here
            // instead.
            self->FreeSocket();
        }
    }
    // The pool deletes the connection here, so self must not be touched after this call.
    self->deleteConnection();
    // What the connection's thread freed goes back to the system, not to its heap's free lists.
    ReturnFreedMemory();
    return 0;
}

void CIncomingConnection::SetIsTerminating(bool value)
{
    utils::CAutoLock lock(m_TerminatingMutex);
    m_bTerminating = value;
}

bool CIncomingConnection::GetIsTerminating()
{
    utils::CAutoLock lock(m_TerminatingMutex);
    return m_bTerminating;
}

void CIncomingConnection::ShutdownSocket()
{
    utils::CAutoLock lock(m_TerminatingMutex);
    // m_nSocket is zero once FreeSocket has closed it, and the shared lock keeps shutdown from
    // racing that close.
    if (m_nSocket != 0)
        shutdown(m_nSocket, SHUT_RDWR);
}

bool CIncomingConnection::Displace()
{
    int open = eSlotOpen;
    // This succeeds only from open; a kept slot or one already given up leaves the connection
    // running and returns false.
    if (!m_nSlot.compare_exchange_strong(open, eSlotGivenUp))
        return false;
    ShutdownSocket();
    return true;
}

bool CIncomingConnection::KeepSlot()
{
    int open = eSlotOpen;
    // Open becomes kept and returns true; if the slot was already kept, the failed swap loads
    // eSlotKept into open, which also returns true; if it was given up, false.
    return m_nSlot.compare_exchange_strong(open, eSlotKept) || open == eSlotKept;
}

bool CIncomingConnection::EnterCommandStage()
{
    if (!KeepSlot())
        return false;
    // The stage is raised only after the slot is kept, so a displacement that won first leaves the
    // connection unauthorised.
    m_nStage = 2;
    return true;
}

void CIncomingConnection::ReleaseSlot()
{
    int kept = eSlotKept;
    // Only a kept slot reopens; a given-up slot stays given up.
    m_nSlot.compare_exchange_strong(kept, eSlotOpen);
}

std::string& CIncomingConnection::GetConnectionInfo()
{
    utils::CAutoLock lock(m_IdMutex);
    return m_strConnectionId;
}

void CIncomingConnection::proceedPoll()
{
    using Clock = std::chrono::steady_clock;
    // The deadline counts from the thread's start, not from the accept time.
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(GetAuthorisationDeadlineSeconds());
    const auto pastDeadline = [this, deadline] { return !IsAuthorised() && Clock::now() >= deadline; };
    for (;;) {
        if (IsDisplaced())
            break;
        if (GetIsTerminating()) {
            CKRLog::LogData(GetConnectionInfo() + " Client is disconnected by 'STOP SERVER' command");
            break;
        }
        if (pastDeadline()) {
            CKRLog::LogLimited("authorisation deadline " + m_strPeerAddress,
                               GetConnectionInfo() + " Not authorised within " +
                                   std::to_string(GetAuthorisationDeadlineSeconds()) + " seconds. Peer: " +
                                   m_strPeerAddress);
            break;
        }
        // The limit is chosen again on each turn, so the larger body is allowed only once
        // authorised.
        m_RecvBuffer.m_llMaxBodyLength = m_nStage >= 2 ? CReceiveDataBuffer::kMaxBodyAfterAuthorisation
                                                       : CReceiveDataBuffer::kMaxBodyBeforeAuthorisation;

        // The wait runs in slices of at most a second, so a stop is noticed at once.
        const int timeout = GetSocketTimeoutSeconds();
        struct pollfd entry = {m_nSocket, POLLIN | POLLPRI, 0};
        int ready = 0;
        // With a 15 second timeout this makes fifteen 1000 ms polls, and OnIdle runs once, after
        // the first empty one.
        for (int waitedMs = 0; waitedMs < timeout * 1000 && !GetIsTerminating() && !pastDeadline();) {
            const int sliceMs = std::min(1000, timeout * 1000 - waitedMs);
            ready = poll(&entry, 1, sliceMs);
            if (ready != 0)
                break;
            if (waitedMs == 0)
                OnIdle();
            waitedMs += sliceMs;
        }
        if (IsDisplaced())
            break;
        // An interrupted poll retries the whole turn, so stop, displacement and the deadline are
        // checked again first.
        if (ready < 0 && errno == EINTR)
            continue;
        // A wait cut short by a stop or the deadline goes round, so the checks at the top log the
        // reason and end the loop.
        if (ready == 0 && (GetIsTerminating() || pastDeadline()))
            continue;
        // POLLNVAL means the descriptor is not open; it is reported as EBADF.
        if (ready < 0 || (entry.revents & POLLNVAL)) {
            const int code = ready < 0 ? GetSocketErrorCode() : EBADF;
            CKRLog::LogData(GetConnectionInfo() + " ::select error." + ". Error code: " + std::to_string(code));
            break;
        }
        if (ready == 0) {
            CKRLog::LogData(GetConnectionInfo() + " ::select timeout. Current command: " + std::to_string(m_nStage) +
                            ". Timeout: " + std::to_string(timeout));
            break;
        }
        if (entry.revents & POLLPRI) {
            CKRLog::LogData(GetConnectionInfo() + " Some error / exception in socket");
            break;
        }
        if (!(entry.revents & (POLLIN | POLLHUP | POLLERR)))
            continue;

        const int step = m_RecvBuffer.DoWork();
        if (step == eStepError)
            break;
        // eStepMore means the message is not complete yet, so the thread waits for more bytes.
        if (step == eStepMore)
            continue;
        // The first message, the handshake, is answered with the slot still open, so that a
        // flood of handshakes cannot keep every slot from being given up.
        if (IsPastFirstMessage() && !KeepSlot())
            break;
        const bool keep = HandleRequest();
        // A message that did not authorise reopens the slot, so the connection can again be
        // displaced while it waits.
        if (!IsAuthorised())
            ReleaseSlot();
        if (!keep)
            break;
        // The buffer may have raised the low-water mark for a long piece; the next message must
        // wake the thread on its first byte.
        SetReceiveLowWater(1);
        m_RecvBuffer.PrepareBuffer();
    }
    FreeSocket();
    CKRLog::LogData(GetConnectionInfo() + " CLIENT DISCONNECTED");
}

void CIncomingConnection::FreeSocket()
{
    utils::CAutoLock lock(m_TerminatingMutex);
    if (m_nSocket != 0) {
        CloseSocket(m_nSocket);
        m_nSocket = 0;
    }
}

void CIncomingConnection::SetReceiveLowWater(int bytes)
{
    if (bytes == m_nReceiveLowWater)
        return;
    // The cached value changes only when setsockopt succeeds, so a failed call is tried again next
    // time.
    if (setsockopt(m_nSocket, SOL_SOCKET, SO_RCVLOWAT, &bytes, sizeof(bytes)) == 0)
        m_nReceiveLowWater = bytes;
}

void CIncomingConnection::deleteConnection() { m_pPool->removeConnection(this); }
