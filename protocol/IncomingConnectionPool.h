#pragma once
#include <chrono>
#include <list>
#include <string>

#include "platform/utils.h"

class CIncomingConnection;

// The live connections admitted through it, at most m_nMaxConnections (displaced ones, which
// are ending, aside); it owns them. Lock order: the pool's lock, then a connection's.
class CIncomingConnectionPool {
public:
    explicit CIncomingConnectionPool(int maxConnections);
    // Ends every listed connection (stop flag and socket shut down) and waits until each
    // thread has destroyed its connection.
    ~CIncomingConnectionPool();
    CIncomingConnectionPool(const CIncomingConnectionPool&) = delete;
    CIncomingConnectionPool& operator=(const CIncomingConnectionPool&) = delete;

    // Starts and lists the connection. When every slot is taken, a displaceable connection (not
    // authorised yet and not handling a message after its handshake) gives its slot up. Of the
    // addresses that may give, the one holding the most connections not authorised yet gives,
    // those busy with a message counted too, the connection's own address first among equals,
    // so that a peer with few keeps its own while the others take turns. Another address may
    // give only when it holds the most and more than the newcomer's, or when it is then left
    // holding no fewer than the newcomer's. Of that address the first accepted gives, one whose
    // handshake has been answered before one whose first message is still to be handled.
    // displaced (when given) then receives its id and peer address. On false (no connection may
    // give its slot, or no thread could be started) the caller keeps the connection and its
    // socket.
    bool addConnection(int socket, CIncomingConnection* connection, std::string* displaced = nullptr);
    void removeConnection(CIncomingConnection* connection);
    bool isEmpty();
    // Listed connections from the address that are not authorised yet (displaced ones aside).
    int CountUnauthorisedFrom(const std::string& address);
    // The accept time of the one of them that would give its slot up first (as for
    // addConnection); false when none is displaceable.
    bool OldestUnauthorisedFrom(const std::string& address, std::chrono::steady_clock::time_point& acceptedAt);
    // Displaces that connection: "<id> from <address>", or empty when there is none.
    std::string DisplaceOldestUnauthorisedFrom(const std::string& address);
    // Flags every connection to stop at the top of its next turn; does not wait.
    void TerminateAll();

private:
    using Listed = std::list<CIncomingConnection*>::iterator;

    // The displaceable connection from the address that gives its slot up first; the end of
    // the list when there is none. These expect the pool's lock held.
    Listed OldestDisplaceableFrom(const std::string& address);
    // The displaceable connection that gives its slot to a newcomer from the address, as for
    // addConnection; the end of the list when none may.
    Listed OldestDisplaceableOfTheHeaviest(const std::string& newcomer);
    // Displaces the connection chosen by one of the two for a newcomer from the address and
    // describes it ("<id> from <address>"); empty when there is none.
    std::string DisplaceFor(const std::string& address, bool fromAddressOnly);
    // Listed connections that are not displaced.
    int CountLive() const;

    std::list<CIncomingConnection*> m_listConnections;
    utils::CAutoSection m_PoolMutex;
    int m_nMaxConnections;
};
