#include "support/SlowClients.h"

#include <cerrno>
#include <chrono>
#include <iostream>
#include <sys/socket.h>
#include <unistd.h>

#include "common/LoopbackSocket.h"

namespace web_testing {

namespace {

// How often the attackers look for connections the server has closed.
const int kRoundMs = 10;

// True when the peer has closed the socket or reset it.
bool PeerClosed(int fd)
{
    char buffer[256];
    const ssize_t got = recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT);
    return got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

} // namespace

SlowClients::SlowClients(const std::vector<std::string>& sources, int port, int perAddress,
                         const std::string& opening)
    : m_port(port), m_opening(opening)
{
    for (const std::string& source : sources) {
        for (int i = 0; i < perAddress; ++i)
            m_slots.push_back({source, -1});
    }
    for (Slot& slot : m_slots)
        Open(slot);
    m_thread = std::thread([this] { Renew(); });
}

SlowClients::~SlowClients()
{
    m_stop = true;
    m_thread.join();
    for (Slot& slot : m_slots) {
        if (slot.fd >= 0)
            close(slot.fd);
    }
}

void SlowClients::Open(Slot& slot)
{
    slot.fd = testing_support::ConnectFrom(slot.source.c_str(), m_port);
    if (slot.fd < 0)
        return;
    ++m_opened;
    if (!m_opening.empty())
        send(slot.fd, m_opening.data(), m_opening.size(), MSG_NOSIGNAL);
}

void SlowClients::Renew()
{
    while (!m_stop) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kRoundMs));
        for (Slot& slot : m_slots) {
            if (m_stop)
                return;
            if (slot.fd >= 0 && PeerClosed(slot.fd)) {
                close(slot.fd);
                slot.fd = -1;
                ++m_closed;
            }
            if (slot.fd < 0)
                Open(slot);
        }
    }
}

std::vector<std::string> LoopbackAddresses(int first, int count)
{
    std::vector<std::string> addresses;
    for (int i = 0; i < count; ++i)
        addresses.push_back("127.0.0." + std::to_string(first + i));
    return addresses;
}

int OwnerTriesServed(const SlowClients& attack, const std::function<bool()>& logIn,
                     const std::function<bool()>& status)
{
    const auto timed = [](const std::function<bool()>& request, long long& ms) {
        const auto start = std::chrono::steady_clock::now();
        const bool done = request();
        ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        return done;
    };
    int served = 0;
    for (int attempt = 0; attempt < 10; ++attempt) {
        long long loginMs = 0;
        long long statusMs = 0;
        const bool loggedIn = timed(logIn, loginMs);
        const bool answered = timed(status, statusMs);
        std::cout << "try " << attempt << ": login " << (loggedIn ? "" : "refused, ") << loginMs << " ms, status "
                  << (answered ? "" : "unanswered, ") << statusMs << " ms\n";
        served += loggedIn && answered && loginMs <= 2000 && statusMs <= 2000;
    }
    std::cout << served << " of 10 tries answered within 2 s; the attack opened " << attack.Opened()
              << " connections, " << attack.ClosedByServer() << " closed by the server\n";
    return served;
}

} // namespace web_testing
