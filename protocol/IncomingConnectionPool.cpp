#include "protocol/IncomingConnectionPool.h"

#include <algorithm>
#include <map>

#include "platform/BrennickCrossPlatform.h"
#include "protocol/IncomingConnection.h"

namespace {

// Which of two displaceable connections gives its slot first: one whose handshake has been
// answered before one whose first message is still to be handled, then the first accepted.
bool GivesFirst(const CIncomingConnection* one, const CIncomingConnection* other)
{
    if (one->IsPastFirstMessage() != other->IsPastFirstMessage())
        return one->IsPastFirstMessage();
    return one->GetAcceptedAt() < other->GetAcceptedAt();
}

} // namespace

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

bool CIncomingConnectionPool::addConnection(int socket, CIncomingConnection* connection, std::string* displaced)
{
    utils::CAutoLock lock(m_PoolMutex);
    std::string taken;
    while (CountLive() >= m_nMaxConnections) {
        taken = DisplaceFor(connection->GetPeerAddress(), false);
        if (taken.empty())
            return false;
    }
    if (!connection->InitializeSocket(socket))
        return false;
    m_listConnections.push_back(connection);
    if (displaced)
        *displaced = taken;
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
                                              return connection->IsAwaitingAuthorisation() &&
                                                     connection->GetPeerAddress() == address;
                                          }));
}

bool CIncomingConnectionPool::OldestUnauthorisedFrom(const std::string& address,
                                                     std::chrono::steady_clock::time_point& acceptedAt)
{
    utils::CAutoLock lock(m_PoolMutex);
    const auto oldest = OldestDisplaceableFrom(address);
    if (oldest == m_listConnections.end())
        return false;
    acceptedAt = (*oldest)->GetAcceptedAt();
    return true;
}

std::string CIncomingConnectionPool::DisplaceOldestUnauthorisedFrom(const std::string& address)
{
    utils::CAutoLock lock(m_PoolMutex);
    return DisplaceFor(address, true);
}

int CIncomingConnectionPool::CountLive() const
{
    return static_cast<int>(std::count_if(m_listConnections.begin(), m_listConnections.end(),
                                          [](const CIncomingConnection* listed) { return !listed->IsDisplaced(); }));
}

CIncomingConnectionPool::Listed CIncomingConnectionPool::OldestDisplaceableFrom(const std::string& address)
{
    auto oldest = m_listConnections.end();
    for (auto it = m_listConnections.begin(); it != m_listConnections.end(); ++it) {
        if ((*it)->IsDisplaceable() && (*it)->GetPeerAddress() == address &&
            (oldest == m_listConnections.end() || GivesFirst(*it, *oldest)))
            oldest = it;
    }
    return oldest;
}

CIncomingConnectionPool::Listed CIncomingConnectionPool::OldestDisplaceableOfTheHeaviest(const std::string& newcomer)
{
    // Connections handling a message count too: that they cannot give their slot up for the
    // moment must not make a lighter address the heaviest.
    std::map<std::string, int> held;
    int most = 0;
    for (const CIncomingConnection* connection : m_listConnections) {
        if (connection->IsAwaitingAuthorisation())
            most = std::max(most, ++held[connection->GetPeerAddress()]);
    }
    const int own = held[newcomer];
    // Another address gives a slot when it holds the most, more than the newcomer's, or when
    // it is left holding no fewer than the newcomer's then does: an address that holds one
    // keeps it while another holds more, even one whose connections are all busy.
    const auto mayGive = [&](const CIncomingConnection* connection) {
        const std::string& address = connection->GetPeerAddress();
        const int theirs = held[address];
        return connection->IsDisplaceable() &&
               (address == newcomer || theirs >= own + 2 || (theirs == most && most > own));
    };
    // The heaviest first, of equals the newcomer's own address.
    const auto givesBefore = [&](const CIncomingConnection* one, const CIncomingConnection* other) {
        const int oneHeld = held[one->GetPeerAddress()];
        const int otherHeld = held[other->GetPeerAddress()];
        if (oneHeld != otherHeld)
            return oneHeld > otherHeld;
        const bool oneOwn = one->GetPeerAddress() == newcomer;
        if (oneOwn != (other->GetPeerAddress() == newcomer))
            return oneOwn;
        return GivesFirst(one, other);
    };
    auto chosen = m_listConnections.end();
    for (auto it = m_listConnections.begin(); it != m_listConnections.end(); ++it) {
        if (mayGive(*it) && (chosen == m_listConnections.end() || givesBefore(*it, *chosen)))
            chosen = it;
    }
    return chosen;
}

std::string CIncomingConnectionPool::DisplaceFor(const std::string& address, bool fromAddressOnly)
{
    for (;;) {
        const auto victim = fromAddressOnly ? OldestDisplaceableFrom(address) : OldestDisplaceableOfTheHeaviest(address);
        if (victim == m_listConnections.end())
            return std::string();
        // One that has just begun to handle a message keeps its slot, and the next one is asked.
        if ((*victim)->Displace())
            return (*victim)->GetConnectionInfo() + " from " + (*victim)->GetPeerAddress();
    }
}

void CIncomingConnectionPool::TerminateAll()
{
    utils::CAutoLock lock(m_PoolMutex);
    for (CIncomingConnection* connection : m_listConnections)
        connection->SetIsTerminating(true);
}
