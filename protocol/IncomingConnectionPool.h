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
    // authorised yet and not handling a message) gives its slot up: one of the addresses that
    // hold the most connections not authorised yet, the connection's own address first when
    // it is one of them, so that a peer with few keeps its own while the others take turns;
    // of that address the first accepted, one whose handshake has been answered before one
    // whose first message is still to be handled. displaced (when given) then receives its id
    // and peer address. On false (no connection is displaceable, or no thread could be
    // started) the caller keeps the connection and its socket.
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
    // The same from those addresses (of displaceable connections) that hold the most
    // connections not authorised yet; the newcomer's address first when it is one of them.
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
