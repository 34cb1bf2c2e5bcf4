#pragma once
#include <map>
#include <mutex>
#include <string>

// Counts the open web connections of each peer address, from the accept of a socket to its
// close. Every member takes the table's own lock and never waits on the network or the disk.
class CPeerAdmission {
public:
    // Most connections one address holds at once; each holds a worker thread or waits for one.
    static constexpr int nMaxPerPeer = 8;

    // Counts the accepted socket for the peer; false, counting nothing, when the peer already
    // holds nMaxPerPeer. A socket still counted from before is forgotten first.
    bool Admit(int socket, const std::string& peer);
    // Forgets the socket; a socket that was never admitted changes nothing.
    void Closed(int socket);
    void Clear();

    // The address text as one peer: an IPv4-mapped IPv6 address ("::ffff:10.0.0.5") is its
    // IPv4 address.
    static std::string PeerKey(const std::string& addressText);

private:
    // Expects m_Mutex held.
    void Forget(int socket);

    std::mutex m_Mutex;
    std::map<int, std::string> m_mapSockets;
    std::map<std::string, int> m_mapLive;
};

// The one table of the web server's connections.
CPeerAdmission& WebPeerAdmission();
