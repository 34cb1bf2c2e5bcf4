#pragma once
#include <string>
#include <vector>

namespace web_testing {

// Connections from one loopback address that send an opening (a byte, say, or nothing) and
// then nothing more, held open until the object goes.
class IdleConnections {
public:
    // count connections from source to 127.0.0.1:port; connection i sends openings[i % size].
    IdleConnections(const char* source, int port, int count, const std::vector<std::string>& openings);
    ~IdleConnections();
    IdleConnections(const IdleConnections&) = delete;
    IdleConnections& operator=(const IdleConnections&) = delete;

    int Opened() const { return static_cast<int>(m_sockets.size()); }
    // How many of them the server has closed, waiting at most waitMs until that is `until`.
    int ClosedByServer(int until, int waitMs);
    // Sends text on every connection the server has not closed; how many took it whole.
    int SendOnOpen(const std::string& text);
    // The status codes of the replies on the connections the server has not closed, read
    // within a few seconds each (0 for a connection that gave none).
    std::vector<int> StatusesOnOpen();

private:
    std::vector<int> m_sockets;
    std::vector<bool> m_closed;
};

} // namespace web_testing
