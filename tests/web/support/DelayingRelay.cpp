#include "support/DelayingRelay.h"

#include <algorithm>
#include <cerrno>
#include <deque>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "common/LoopbackSocket.h"

namespace web_testing {

namespace {

using Clock = std::chrono::steady_clock;

// How often a relay that waits looks at whether it is to stop.
const int kStopPollMs = 20;

// Bytes read from one end, due at the other end at a time; empty bytes stand for the end.
struct Piece {
    Clock::time_point due;
    std::string bytes;
};

// One direction of a relayed connection.
struct Direction {
    Direction(int source, int target) : from(source), to(target) {}

    int from;
    int to;
    std::deque<Piece> pending;
    bool reading = true;
    bool done = false;

    // Reads what has come and queues it (or the end) delayed; false on an error.
    void Read(Clock::duration delay)
    {
        char buffer[16384];
        const ssize_t got = recv(from, buffer, sizeof(buffer), MSG_DONTWAIT);
        if (got > 0) {
            pending.push_back({Clock::now() + delay, std::string(buffer, static_cast<size_t>(got))});
        } else if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            pending.push_back({Clock::now() + delay, std::string()});
            reading = false;
        }
    }
    // Sends what is due; the end, once due, shuts the other end's writing side.
    void SendDue()
    {
        while (!done && !pending.empty() && pending.front().due <= Clock::now()) {
            const std::string& bytes = pending.front().bytes;
            if (bytes.empty() || send(to, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size())) {
                shutdown(to, SHUT_WR);
                done = true;
            }
            pending.pop_front();
        }
    }
    int MsToNextDue() const
    {
        if (done || pending.empty())
            return kStopPollMs;
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(pending.front().due - Clock::now());
        return std::max(0, std::min(kStopPollMs, static_cast<int>(wait.count()) + 1));
    }
};

} // namespace

DelayingRelay::DelayingRelay(int targetPort, const char* source, int delayMs)
    : m_targetPort(targetPort), m_source(source), m_delay(delayMs)
{
    m_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = testing_support::Loopback(0);
    socklen_t size = sizeof(address);
    if (m_listener < 0 || bind(m_listener, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        listen(m_listener, 64) != 0 || getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        return;
    m_port = ntohs(address.sin_port);
    m_acceptor = std::thread([this] { Accept(); });
}

DelayingRelay::~DelayingRelay()
{
    m_stop = true;
    if (m_acceptor.joinable())
        m_acceptor.join();
    std::lock_guard<std::mutex> lock(m_mutex);
    for (std::thread& relay : m_relays)
        relay.join();
    if (m_listener >= 0)
        close(m_listener);
}

void DelayingRelay::Accept()
{
    while (!m_stop) {
        if (!testing_support::WaitReadable(m_listener, kStopPollMs))
            continue;
        const int client = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_relays.emplace_back([this, client] { Relay(client); });
    }
}

void DelayingRelay::Relay(int client)
{
    // The opening crosses the link once before the server accepts.
    const Clock::time_point opened = Clock::now() + m_delay;
    while (!m_stop && Clock::now() < opened)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const int server = m_stop ? -1 : testing_support::ConnectFrom(m_source.c_str(), m_targetPort);
    Direction up(client, server);
    Direction down(server, client);
    while (server >= 0 && !m_stop && !(up.done && down.done)) {
        pollfd entries[2] = {{client, static_cast<short>(up.reading ? POLLIN : 0), 0},
                             {server, static_cast<short>(down.reading ? POLLIN : 0), 0}};
        poll(entries, 2, std::min(up.MsToNextDue(), down.MsToNextDue()));
        if (up.reading && entries[0].revents)
            up.Read(m_delay);
        if (down.reading && entries[1].revents)
            down.Read(m_delay);
        up.SendDue();
        down.SendDue();
    }
    if (server >= 0)
        close(server);
    close(client);
}

} // namespace web_testing
