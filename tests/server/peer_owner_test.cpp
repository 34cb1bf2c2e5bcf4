// The controller's owner check against rows of the kernel's TCP table, written for a real
// loopback connection of this process.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdio>
#include <fstream>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "server/PeerOwner.h"

namespace {

// A connection over loopback: the client's end and the end the service would hold.
struct LoopbackConnection {
    int client = -1;
    int served = -1;

    LoopbackConnection()
    {
        const int listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 && listen(listener, 1) == 0 &&
            getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            client = socket(AF_INET, SOCK_STREAM, 0);
            if (connect(client, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0)
                served = accept(listener, nullptr, nullptr);
        }
        close(listener);
    }
    ~LoopbackConnection()
    {
        close(client);
        close(served);
    }

    // "address:port" of one end as the kernel's table writes it.
    static std::string TableAddress(int socket, bool peer)
    {
        sockaddr_in address = {};
        socklen_t length = sizeof(address);
        if (peer)
            getpeername(socket, reinterpret_cast<sockaddr*>(&address), &length);
        else
            getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length);
        char text[32];
        std::snprintf(text, sizeof(text), "%08X:%04X", address.sin_addr.s_addr, ntohs(address.sin_port));
        return text;
    }
};

// The service's own end first (it must not be taken for the peer's), then the client's row.
std::string TableWithClientRow(const LoopbackConnection& connection, const char* state, unsigned int uid)
{
    const std::string path = "/tmp/korvel-tcp-table-" + std::to_string(getpid());
    std::ofstream(path)
        << "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
        << "   0: " << LoopbackConnection::TableAddress(connection.served, false) << " "
        << LoopbackConnection::TableAddress(connection.served, true) << " 01 00000000:00000000 00:00000000 00000000"
        << "     0        0 11 1 0000000000000000 20 4 30 10 -1\n"
        << "   1: " << LoopbackConnection::TableAddress(connection.client, false) << " "
        << LoopbackConnection::TableAddress(connection.client, true) << " " << state
        << " 00000000:00000000 00:00000000 00000000 " << uid << "        0 12 1 0000000000000000 20 4 30 10 -1\n";
    return path;
}

} // namespace

TEST(PeerOwner, OnlyAnEstablishedRowOfRootOrTheServiceUserIsTrusted)
{
    LoopbackConnection connection;
    ASSERT_GE(connection.served, 0);
    struct Case {
        const char* state;
        unsigned int uid;
        bool trusted;
    };
    const Case cases[] = {
        {"01", 0, true},
        {"01", static_cast<unsigned int>(geteuid()), true},
        {"01", 54321, false},
        // A client that closed at once: its orphaned socket lists uid 0.
        {"04", 0, false},
        {"05", 0, false},
        {"06", 0, false},
        {"07", 0, false},
        {"0A", 0, false},
    };
    for (const Case& c : cases) {
        const std::string table = TableWithClientRow(connection, c.state, c.uid);
        EXPECT_EQ(c.trusted, IsTrustedControllerPeer(connection.served, table)) << c.state << " uid " << c.uid;
        std::remove(table.c_str());
    }
    EXPECT_FALSE(IsTrustedControllerPeer(connection.served, "/nonexistent/tcp"));
    // This process's own open connection in the kernel's table.
    EXPECT_TRUE(IsTrustedControllerPeer(connection.served));
}
