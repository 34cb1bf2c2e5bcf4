#pragma once
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

// Counts the open web connections of each peer address, from the accept of a socket to its
// close, and ends early the connections whose request head is late while the web server's
// workers run out. Every member takes the table's own lock (m_Mutex) and never waits on the
// network or the disk, except where it says so.
//
// civetweb hands accepted sockets to its workers in the order they were accepted, and a
// worker takes the next one when it has closed its own, so the table knows which connections
// a worker holds and which still wait in civetweb's queue.
class CPeerAdmission {
public:
    using Clock = std::chrono::steady_clock;

    // civetweb's worker threads.
    static constexpr int nWorkers = 15;
    // Most connections one address holds at once; each holds a worker thread or waits for one.
    static constexpr int nMaxPerPeer = 8;
    // Most sockets one address leaves to civetweb at once, those it ended before their request
    // head (counted no more, but not yet closed by civetweb) included.
    static constexpr int nMaxSocketsPerPeer = 2 * nMaxPerPeer;
    // The time a request head (on HTTPS with the TLS handshake before it) may take once a
    // worker holds the connection, while at least nWorkers - nMaxPerPeer workers are free
    // (one address alone never shortens it), and always for an address's only connection.
    static constexpr int nHeadTimeoutMs = 10000;
    // The time it may take when no worker is free and its address holds nMaxPerPeer.
    static constexpr int nShortestHeadMs = 500;

    CPeerAdmission() = default;
    ~CPeerAdmission() { StopHeadWatch(); }
    CPeerAdmission(const CPeerAdmission&) = delete;
    CPeerAdmission& operator=(const CPeerAdmission&) = delete;

    // Counts the accepted socket for the peer (port: the peer's own); false, counting
    // nothing, when the peer already holds nMaxPerPeer, or nMaxSocketsPerPeer sockets in all.
    // A socket still counted from before is forgotten first. At the limit, the peer's sockets
    // whose request head has not come and that the peer has ended (a browser gives up
    // connections it opened) count no more, and are dropped: what the peer sent is discarded
    // and the socket shut, so the worker that takes it closes it at once.
    bool Admit(int socket, const std::string& peer, int port = 0);
    // The request head of the peer's connection from that port has arrived whole.
    void HeadArrived(const std::string& peer, int port);
    // Forgets the socket; a socket that was never admitted changes nothing.
    void Closed(int socket);
    void Clear();

    // The time a connection has for its request head while `open` connections are counted
    // in all and `own` of them for its address (those ended by their peers are not). It
    // shortens in equal steps as workers run out, but never below what its address's own
    // count gives, which shortens in equal steps from one connection to nMaxPerPeer: other
    // addresses at their limit do not shorten the head deadline of one that holds few.
    static Clock::duration HeadDeadline(int open, int own);

    using Cut = std::function<void(int socket, const std::string& peer)>;
    // Calls cut (under m_Mutex) once for each connection whose request head is late now: one
    // that a worker has held for HeadDeadline at the present counts, or one still queued for
    // that long since its accept that has not sent a whole request head or TLS record either
    // (its bytes are peeked at). How many it cut. The time the next one may fall due goes to
    // next (Clock::time_point::max() when no connection waits for its head).
    int CutOverdue(Clock::time_point now, const Cut& cut, Clock::time_point& next);

    // Starts the thread that shuts down late connections (CutOverdue), logging them at most
    // once a second; nothing when it runs already. When it cannot be started that is logged,
    // and every connection has the whole nHeadTimeoutMs.
    void StartHeadWatch();
    // Stops that thread and waits for it.
    void StopHeadWatch();

    // The address text as one peer: an IPv4-mapped IPv6 address ("::ffff:10.0.0.5") is its
    // IPv4 address.
    static std::string PeerKey(const std::string& addressText);

private:
    struct Connection {
        std::string peer;
        int port = 0;
        unsigned long sequence = 0;
        Clock::time_point accepted;
        // Whether a worker holds it, and since when.
        bool held = false;
        Clock::time_point heldSince;
        bool waiting = true;
        // No longer counted for its peer, which has ended it.
        bool ended = false;
    };
    // A peer's sockets that count, and those it ended that civetweb has not closed yet.
    struct PeerSockets {
        int counted = 0;
        int ended = 0;
    };
    // Expect m_Mutex held.
    void Forget(int socket, Clock::time_point now);
    // Marks as ended, and drops, the peer's sockets still waiting for their head that the
    // peer has reset, or shut without a plain request head; how many it marked.
    int UncountEnded(const std::string& peer);
    // The sockets that count: all but those marked ended.
    int Counted() const;
    int CutOverdueLocked(Clock::time_point now, const Cut& cut, Clock::time_point& next);
    // The thread's body: cuts what is due, then sleeps until the next may be due or a
    // connection is admitted.
    void WatchHeads();

    std::mutex m_Mutex;
    std::map<int, Connection> m_mapSockets;
    std::map<std::string, PeerSockets> m_mapPeers;
    int m_nHeld = 0;
    // Connections admitted since the start: their order, and a wake-up the watch cannot miss.
    unsigned long m_nAdmissions = 0;
    std::condition_variable m_Admitted;
    bool m_bWatching = false;
    std::thread m_HeadWatch;
};

// The one table of the web server's connections.
CPeerAdmission& WebPeerAdmission();
