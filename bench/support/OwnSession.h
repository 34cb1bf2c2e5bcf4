#pragma once
// Baselines run in a child process in a session of its own, as the service runs in one: the
// scheduler then groups a baseline apart from the bench and from a load started beside either,
// the same way it groups the service, so that a load weighs on both alike.
#include <functional>
#include <sys/types.h>

namespace bench_support {

// A child process that runs body in a session of its own and ends.
class OwnSession {
public:
    explicit OwnSession(const std::function<void()>& body);
    // Ends the child unless Wait has waited for it: a baseline left unwaited has failed.
    ~OwnSession();
    OwnSession(const OwnSession&) = delete;
    OwnSession& operator=(const OwnSession&) = delete;

    // Waits for the child; throws when body threw or the child did not end by itself.
    void Wait();

private:
    pid_t m_pid;
};

// Runs timed in a child in a session of its own and returns what it returned.
double TimedInOwnSession(const std::function<double()>& timed);

} // namespace bench_support
