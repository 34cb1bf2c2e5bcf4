#include "protocol/IncomingConnectionPool.h"

#include <algorithm>

#include "platform/BrennickCrossPlatform.h"
#include "protocol/IncomingConnection.h"

CIncomingConnectionPool::CIncomingConnectionPool(int maxConnections) : m_nMaxConnections(maxConnections) {}

CIncomingConnectionPool::~CIncomingConnectionPool()
{
    {
        utils::CAutoLock lock(m_PoolMutex);
        for (CIncomingConnection* connection : m_listConnections) {
            connection->SetIsTerminating(true);
            connection->ShutdownSocket();
        }
    }
    while (!isEmpty())
        DoSleep(10);
}

bool CIncomingConnectionPool::addConnection(int socket, CIncomingConnection* connection)
{
    utils::CAutoLock lock(m_PoolMutex);
    if (static_cast<int>(m_listConnections.size()) >= m_nMaxConnections)
        return false;
    if (!connection->InitializeSocket(socket))
        return false;
    m_listConnections.push_back(connection);
    return true;
}

void CIncomingConnectionPool::removeConnection(CIncomingConnection* connection)
{
    utils::CAutoLock lock(m_PoolMutex);
    auto found = std::find(m_listConnections.begin(), m_listConnections.end(), connection);
    if (found == m_listConnections.end())
        return;
    m_listConnections.erase(found);
    delete connection;
}

bool CIncomingConnectionPool::isEmpty()
{
    utils::CAutoLock lock(m_PoolMutex);
    return m_listConnections.empty();
}

int CIncomingConnectionPool::CountUnauthorisedFrom(const std::string& address)
{
    utils::CAutoLock lock(m_PoolMutex);
    return static_cast<int>(std::count_if(m_listConnections.begin(), m_listConnections.end(),
                                          [&address](const CIncomingConnection* connection) {
                                              return !connection->IsAuthorised() &&
                                                     connection->GetPeerAddress() == address;
                                          }));
}

void CIncomingConnectionPool::TerminateAll()
{
    utils::CAutoLock lock(m_PoolMutex);
    for (CIncomingConnection* connection : m_listConnections)
        connection->SetIsTerminating(true);
}
