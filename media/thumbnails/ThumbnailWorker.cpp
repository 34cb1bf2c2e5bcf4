/*
 * Runs one thumbnail worker process and talks to it over a Unix socket pair. Start makes the pair
 * and spawns the executable through CSpawnSetup, with the child's end as its descriptor 3. It then
 * closes that end here and waits for a ready or failed message, watching the process through a
 * pidfd. Make sends one request with the file's descriptor attached and waits for one thumbnail
 * message. End kills the process through the pidfd and collects it, and the destructor runs End
 * before closing the socket.
 */
#include "media/thumbnails/ThumbnailWorker.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "media/thumbnails/worker/ThumbnailWire.h"

// glibc 2.36 declares these without C linkage.
extern "C" {
#include <sys/pidfd.h>
}

namespace {

// How long an ended worker may take to be gone.
constexpr int kEndWaitMs = 5000;

std::string Cause(const std::string& what, int error) { return what + ": " + std::strerror(error); }

// posix_spawn's attributes and file actions for a worker: default signals, none blocked;
// descriptor 3 its socket, 0 to 2 on /dev/null, nothing else open.
class CSpawnSetup {
public:
    // An empty signal mask and default handling for every signal, so this process's blocked and
    // ignored signals do not carry into the worker.
    explicit CSpawnSetup(int socket)
    {
        posix_spawnattr_init(&m_Attributes);
        sigset_t signals;
        sigemptyset(&signals);
        posix_spawnattr_setsigmask(&m_Attributes, &signals);
        sigfillset(&signals);
        posix_spawnattr_setsigdefault(&m_Attributes, &signals);
        posix_spawnattr_setflags(&m_Attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        posix_spawn_file_actions_init(&m_Actions);
        posix_spawn_file_actions_adddup2(&m_Actions, socket, kThumbnailWorkerSocket);
        posix_spawn_file_actions_addopen(&m_Actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&m_Actions, 1, "/dev/null", O_WRONLY, 0);
        // Standard error shares standard output's /dev/null.
        posix_spawn_file_actions_adddup2(&m_Actions, 1, 2);
        // Closes every descriptor above the socket, so nothing else this process has open reaches
        // the worker.
        posix_spawn_file_actions_addclosefrom_np(&m_Actions, kThumbnailWorkerSocket + 1);
    }
    ~CSpawnSetup()
    {
        posix_spawn_file_actions_destroy(&m_Actions);
        posix_spawnattr_destroy(&m_Attributes);
    }
    CSpawnSetup(const CSpawnSetup&) = delete;
    CSpawnSetup& operator=(const CSpawnSetup&) = delete;

    // The error number of posix_spawn, 0 when it started the process.
    int Spawn(pid_t& pid, const std::string& executable, const std::vector<std::string>& arguments) const
    {
        std::vector<char*> argv{const_cast<char*>(executable.c_str())};
        for (const std::string& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        // The worker gets an empty environment.
        char* environment[] = {nullptr};
        return posix_spawn(&pid, executable.c_str(), &m_Actions, &m_Attributes, argv.data(), environment);
    }

private:
    posix_spawnattr_t m_Attributes;
    posix_spawn_file_actions_t m_Actions;
};

} // namespace

CThumbnailWorker::CThumbnailWorker(int pidFd, int socket)
    : m_nPidFd(pidFd), m_nSocket(socket), m_IdleSince(Clock::now())
{
}

CThumbnailWorker::~CThumbnailWorker()
{
    End();
    close(m_nSocket);
}

std::unique_ptr<CThumbnailWorker> CThumbnailWorker::Start(const std::string& executable, const std::string& module,
                                                          const ThumbnailWorkerLimits& limits, std::string& error)
{
    int ends[2];
    // SOCK_CLOEXEC keeps both ends out of any other program this process starts; the worker gets
    // its end only through the dup2 onto descriptor 3.
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        error = Cause("no socket for the thumbnail worker", errno);
        return nullptr;
    }
    pid_t pid = -1;
    const int spawned = CSpawnSetup(ends[1]).Spawn(pid, executable, ThumbnailWorkerArguments(module, limits));
    // The parent's copy of the child end is closed at once, so the worker's exit shows as end of
    // stream on ends[0].
    close(ends[1]);
    if (spawned != 0) {
        close(ends[0]);
        error = Cause("the thumbnail worker cannot be started", spawned);
        return nullptr;
    }
    // A worker that fails at its start may be gone, and collected, already: its socket still
    // holds why.
    std::unique_ptr<CThumbnailWorker> worker(new CThumbnailWorker(pidfd_open(pid, 0), ends[0]));
    ThumbnailFrame hello;
    const ReceiveResult received = ReceiveThumbnailMessage(ends[0], Clock::now() + limits.request, hello);
    // A hello carrying a descriptor is not what a worker sends. The descriptor is closed so it
    // does not leak, and the hello does not count as an answer.
    const bool carriedDescriptor = hello.fd >= 0;
    if (carriedDescriptor)
        close(hello.fd);
    const bool answered = received == ReceiveResult::eReceived && !carriedDescriptor;
    // Returned only after a ready message without a descriptor and with a pidfd opened. In every
    // other case the destructor closes the socket and, when there is a pidfd, kills the process.
    if (answered && hello.kind == ThumbnailMessage::eReady && worker->m_nPidFd >= 0)
        return worker;
    if (answered && hello.kind == ThumbnailMessage::eFailed)
        error.assign(hello.body.begin(), hello.body.end());
    else
        error = "the thumbnail worker did not start";
    return nullptr;
}

CThumbnailWorker::Outcome CThumbnailWorker::Make(const ThumbnailRequest& request, std::vector<char>& out,
                                                 Clock::time_point deadline)
{
    out.clear();
    // A failed send means the worker's end is gone.
    if (!SendThumbnailMessage(m_nSocket, ThumbnailMessage::eRequest, EncodeThumbnailRequest(request), request.fd))
        return Outcome::eEnded;
    ThumbnailFrame answer;
    switch (ReceiveThumbnailMessage(m_nSocket, deadline, answer)) {
    case ReceiveResult::eReceived:
        break;
    case ReceiveResult::eTimedOut:
        return Outcome::eTimedOut;
    case ReceiveResult::eClosed:
        return Outcome::eEnded;
    case ReceiveResult::eBroken:
        return Outcome::eBroken;
    }
    // Anything but a plain thumbnail message counts as broken; a descriptor sent back is closed
    // first.
    if (answer.fd >= 0 || answer.kind != ThumbnailMessage::eThumbnail) {
        if (answer.fd >= 0)
            close(answer.fd);
        return Outcome::eBroken;
    }
    out.swap(answer.body);
    // Only a proper answer resets the idle time that the pool checks for freshness.
    m_IdleSince = Clock::now();
    return Outcome::eAnswered;
}

bool CThumbnailWorker::IsWaiting() const
{
    pollfd entry = {m_nSocket, POLLIN, 0};
    // With a zero timeout, poll returns 0 only when nothing is readable. A closed socket, an
    // unrequested message or a poll error all give false.
    return poll(&entry, 1, 0) == 0;
}

void CThumbnailWorker::End()
{
    if (m_nPidFd < 0)
        return;
    // SIGKILL cannot be caught, so the wait below only covers the system ending the process. The
    // pidfd becomes readable once the process has exited.
    pidfd_send_signal(m_nPidFd, SIGKILL, nullptr, 0);
    pollfd gone = {m_nPidFd, POLLIN, 0};
    while (poll(&gone, 1, kEndWaitMs) < 0 && errno == EINTR) {
    }
    // Collects it, unless SIGCHLD is ignored (the service's case) and the system already has.
    siginfo_t info;
    // WNOHANG keeps a process still not gone after the wait from blocking here.
    waitid(P_PIDFD, static_cast<id_t>(m_nPidFd), &info, WEXITED | WNOHANG);
    close(m_nPidFd);
    m_nPidFd = -1;
}
