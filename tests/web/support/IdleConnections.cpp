#include "support/IdleConnections.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "common/LoopbackSocket.h"
#include "support/WebClient.h"

namespace web_testing {

namespace {

using Clock = std::chrono::steady_clock;

const int kMaxPolls = 10000;
const int kReplyWaitMs = 3000;

// True when the socket has been closed by its peer; it has nothing else to read.
bool PeerClosed(int fd)
{
    char byte;
    const ssize_t got = recv(fd, &byte, 1, MSG_DONTWAIT);
    return got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

} // namespace

IdleConnections::IdleConnections(const char* source, int port, int count,
                                 const std::vector<std::string>& openings)
{
    for (int i = 0; i < count; ++i) {
        const int fd = testing_support::ConnectFrom(source, port);
        if (fd < 0)
            break;
        const std::string& opening = openings[static_cast<size_t>(i) % openings.size()];
        if (!opening.empty())
            send(fd, opening.data(), opening.size(), MSG_NOSIGNAL);
        m_sockets.push_back(fd);
    }
    m_closed.assign(m_sockets.size(), false);
}

IdleConnections::~IdleConnections()
{
    for (int fd : m_sockets)
        close(fd);
}

int IdleConnections::ClosedByServer(int until, int waitMs)
{
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(waitMs);
    for (int round = 0; round < kMaxPolls; ++round) {
        std::vector<pollfd> open;
        std::vector<size_t> index;
        for (size_t i = 0; i < m_sockets.size(); ++i) {
            if (!m_closed[i]) {
                open.push_back({m_sockets[i], POLLIN | POLLRDHUP, 0});
                index.push_back(i);
            }
        }
        for (size_t i = 0; i < open.size(); ++i)
            m_closed[index[i]] = PeerClosed(open[i].fd);
        const int closed = static_cast<int>(std::count(m_closed.begin(), m_closed.end(), true));
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (closed >= until || left <= 0)
            return closed;
        poll(open.data(), open.size(), static_cast<int>(std::min<long long>(left, 50)));
    }
    return static_cast<int>(std::count(m_closed.begin(), m_closed.end(), true));
}

int IdleConnections::SendOnOpen(const std::string& text)
{
    int sent = 0;
    for (size_t i = 0; i < m_sockets.size(); ++i) {
        if (!m_closed[i])
            sent += send(m_sockets[i], text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
    }
    return sent;
}

std::vector<int> IdleConnections::StatusesOnOpen()
{
    std::vector<int> statuses;
    for (size_t i = 0; i < m_sockets.size(); ++i) {
        if (m_closed[i])
            continue;
        std::string reply;
        char buffer[4096];
        for (int piece = 0; piece < 100 && testing_support::WaitReadable(m_sockets[i], kReplyWaitMs); ++piece) {
            const ssize_t got = recv(m_sockets[i], buffer, sizeof(buffer), 0);
            if (got <= 0)
                break;
            reply.append(buffer, static_cast<size_t>(got));
        }
        statuses.push_back(StatusOf(reply));
    }
    return statuses;
}

} // namespace web_testing
