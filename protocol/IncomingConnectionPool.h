#pragma once
#include <list>
#include <string>

#include "platform/utils.h"

class CIncomingConnection;

// The live connections admitted through it, at most m_nMaxConnections; it owns them.
class CIncomingConnectionPool {
public:
    explicit CIncomingConnectionPool(int maxConnections);
    // Ends every listed connection (stop flag and socket shut down) and waits until each
    // thread has destroyed its connection.
    ~CIncomingConnectionPool();
    CIncomingConnectionPool(const CIncomingConnectionPool&) = delete;
    CIncomingConnectionPool& operator=(const CIncomingConnectionPool&) = delete;

    // Starts and lists the connection; on false the caller keeps it and its socket.
    bool addConnection(int socket, CIncomingConnection* connection);
    void removeConnection(CIncomingConnection* connection);
    bool isEmpty();
    // Listed connections from the address that are not authorised yet.
    int CountUnauthorisedFrom(const std::string& address);
    // Flags every connection to stop at the top of its next turn; does not wait.
    void TerminateAll();

private:
    std::list<CIncomingConnection*> m_listConnections;
    utils::CAutoSection m_PoolMutex;
    int m_nMaxConnections;
};
