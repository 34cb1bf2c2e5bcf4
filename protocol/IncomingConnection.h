#pragma once
#include <atomic>
#include <chrono>
#include <string>

#include "platform/Log.h"
#include "platform/utils.h"
#include "protocol/DataBuffer.h"

class CIncomingConnectionPool;

// One accepted TCP connection: its socket, buffers and detached worker thread, which reads
// messages and hands each complete one to the derived class. When the loop ends the socket
// is closed and the pool destroys the connection on that thread. The lines of its thread are
// trusted once it is authorised.
class CIncomingConnection : public ILogSource {
public:
    explicit CIncomingConnection(CIncomingConnectionPool* pool);
    virtual ~CIncomingConnection();
    CIncomingConnection(const CIncomingConnection&) = delete;
    CIncomingConnection& operator=(const CIncomingConnection&) = delete;

    virtual int GetSocketTimeoutSeconds();
    virtual int GetHardTransferTimeoutSeconds();
    // A connection not authorised (stage 2) this long after its thread started is closed.
    virtual int GetAuthorisationDeadlineSeconds();
    virtual bool HandleRequest() = 0;
    virtual bool ProceedHandshake() = 0;
    // Called on the connection's thread once a wait for the next message has gone a second
    // without one.
    virtual void OnIdle() {}

    // Takes the socket and starts the thread; false when no thread could be started.
    bool InitializeSocket(int socket);
    static unsigned int ConnectionThreadPoll(void* connection);

    void SetIsTerminating(bool value);
    bool GetIsTerminating();
    // Wakes a thread waiting on the socket by shutting the socket down.
    void ShutdownSocket();
    std::string& GetConnectionInfo();
    // The peer's IPv4 address as text; set before the connection is started.
    void SetPeerAddress(const std::string& address) { m_strPeerAddress = address; }
    const std::string& GetPeerAddress() const { return m_strPeerAddress; }
    // When the listener accepted the socket; set before the connection is started.
    void SetAcceptedAt(std::chrono::steady_clock::time_point when) { m_AcceptedAt = when; }
    std::chrono::steady_clock::time_point GetAcceptedAt() const { return m_AcceptedAt; }
    // True once the derived class has moved the connection to stage 2; any thread may ask.
    bool IsAuthorised() const { return m_nStage >= 2; }
    bool IsTrustedForLog() const override { return IsAuthorised(); }
    // True once the derived class has handled the first message (stage 1 or 2).
    bool IsPastFirstMessage() const { return m_nStage >= 1; }
    // Neither authorised nor displaced.
    bool IsAwaitingAuthorisation() const { return m_nStage < 2 && m_nSlot != eSlotGivenUp; }
    // Not authorised and not handling a message after its first: a newer connection may take
    // its slot.
    bool IsDisplaceable() const { return m_nSlot == eSlotOpen; }
    // Takes the slot from a displaceable connection: its socket is shut down and its thread
    // ends without a line of its own. False when the connection is not displaceable; decided
    // in one step against the thread's start of a message. Takes the terminating lock.
    bool Displace();
    bool IsDisplaced() const { return m_nSlot == eSlotGivenUp; }

    // The next of the process's connection ids: 10000, 10001 and so on (six digits after
    // 90,000 connections), so no two connections share one. Thread-safe.
    static std::string NextConnectionId();

protected:
    // Whether a newer connection may take the connection's slot: open before its authorisation
    // while it waits for a message or handles its first, kept while its thread handles a later
    // one and once it is authorised, given up when it was displaced.
    enum SlotState { eSlotOpen, eSlotKept, eSlotGivenUp };

    // Keeps the slot while a message is handled; false when it was given up. Connection thread only.
    bool KeepSlot();
    // Authorises the connection (stage 2), which keeps its slot from then on; false when the
    // slot was given up first. Connection thread only.
    bool EnterCommandStage();
    // Opens the slot again after a message that did not authorise the connection.
    void ReleaseSlot();
    void proceedPoll();
    void FreeSocket();
    void deleteConnection();
    // The socket reads as ready once bytes have arrived (1: any byte), so that a long piece
    // wakes the thread once per chunk rather than once per network segment.
    void SetReceiveLowWater(int bytes);

    int m_nSocket;
    // Written by the connection's thread only.
    std::atomic<int> m_nStage;
    std::atomic<int> m_nSlot;
    CReceiveDataBuffer m_RecvBuffer;
    CSendDataBuffer m_SendBuffer;
    int m_nRequestId;
    CIncomingConnectionPool* m_pPool;
    utils::CAutoSection m_TerminatingMutex;
    bool m_bTerminating;
    utils::CAutoSection m_IdMutex;
    std::string m_strConnectionId;
    std::string m_strPeerAddress;
    std::chrono::steady_clock::time_point m_AcceptedAt;
    int m_nReceiveLowWater = 1;
};
