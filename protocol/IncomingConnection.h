#pragma once
#include <string>

#include "platform/utils.h"
#include "protocol/DataBuffer.h"

class CIncomingConnectionPool;

// One accepted TCP connection: its socket, buffers and detached worker thread, which reads
// messages and hands each complete one to the derived class. When the loop ends the socket
// is closed and the pool destroys the connection on that thread.
class CIncomingConnection {
public:
    explicit CIncomingConnection(CIncomingConnectionPool* pool);
    virtual ~CIncomingConnection();
    CIncomingConnection(const CIncomingConnection&) = delete;
    CIncomingConnection& operator=(const CIncomingConnection&) = delete;

    virtual int GetSocketTimeoutSeconds();
    virtual int GetHardTransferTimeoutSeconds();
    virtual bool HandleRequest() = 0;
    virtual bool ProceedHandshake() = 0;

    // Takes the socket and starts the thread; false when no thread could be started.
    bool InitializeSocket(int socket);
    static unsigned int ConnectionThreadPoll(void* connection);

    void SetIsTerminating(bool value);
    bool GetIsTerminating();
    // Wakes a thread waiting on the socket by shutting the socket down.
    void ShutdownSocket();
    std::string& GetConnectionInfo();

    // The next of the process's connection ids: 10000, 10001 and so on (six digits after
    // 90,000 connections), so no two connections share one. Thread-safe.
    static std::string NextConnectionId();

protected:
    void proceedPoll();
    void FreeSocket();
    void deleteConnection();

    int m_nSocket;
    int m_nStage;
    CReceiveDataBuffer m_RecvBuffer;
    CSendDataBuffer m_SendBuffer;
    int m_nRequestId;
    CIncomingConnectionPool* m_pPool;
    utils::CAutoSection m_TerminatingMutex;
    bool m_bTerminating;
    utils::CAutoSection m_IdMutex;
    std::string m_strConnectionId;
};
