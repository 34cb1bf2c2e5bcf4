/*
 * Forks a child that starts a session of its own, runs a body and exits 0, or 1 when the body
 * threw. The parent either reaps and checks that child through Wait, or has it killed and reaped
 * by the destructor. TimedInOwnSession hands the child's seconds back to the parent through a
 * pipe.
 */
#include "support/OwnSession.h"

#include <csignal>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace bench_support {

namespace {

// In the child: a new session, body, and an exit code that tells whether body threw.
[[noreturn]] void RunChild(const std::function<void()>& body)
{
    setsid();
    try {
        body();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "baseline failed: %s\n", e.what());
        // _exit keeps the child from running the exit handlers and static destructors it shares
        // with the parent.
        _exit(1);
    }
    _exit(0);
}

} // namespace

OwnSession::OwnSession(const std::function<void()>& body) : m_pid(fork())
{
    if (m_pid < 0)
        throw std::runtime_error("fork failed");
    if (m_pid == 0)
        RunChild(body);
}

OwnSession::~OwnSession()
{
    if (m_pid <= 0)
        return;
    kill(m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
}

void OwnSession::Wait()
{
    int status = 0;
    const pid_t pid = m_pid;
    // Cleared before waiting, so the destructor neither kills nor reaps again, even when Wait
    // throws.
    m_pid = -1;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("a baseline in a session of its own failed");
}

double TimedInOwnSession(const std::function<double()>& timed)
{
    int ends[2];
    if (pipe(ends) != 0)
        throw std::runtime_error("pipe failed");
    OwnSession child([&] {
        close(ends[0]);
        const double seconds = timed();
        if (write(ends[1], &seconds, sizeof(seconds)) != static_cast<ssize_t>(sizeof(seconds)))
            throw std::runtime_error("the time could not be handed back");
    });
    // With the parent's write end closed, read returns 0 rather than blocking when the child ends
    // without writing.
    close(ends[1]);
    double seconds = 0;
    const ssize_t got = read(ends[0], &seconds, sizeof(seconds));
    close(ends[0]);
    // Reaping comes first, so a child that threw is reported as a failed baseline, not as a
    // missing time.
    child.Wait();
    if (got != static_cast<ssize_t>(sizeof(seconds)))
        throw std::runtime_error("a baseline handed back no time");
    return seconds;
}

} // namespace bench_support
