#pragma once
#include <functional>
#include <sys/types.h>

namespace testing_support {

// A local user who is not root ("korvelguest"), made with useradd the first time and reused
// afterwards. False when it can neither be found nor made (useradd needs root).
bool OrdinaryUser(uid_t& uid, gid_t& gid);

// Forks a child that drops to the user (no supplementary groups, then the group, then the
// user) and exits with body's result, or 125 when it could not become the user; the child's
// pid, or -1 when fork fails. Call it while this process runs no other thread: a sanitizer's
// allocator is not fork-safe, and a child that allocates can hang or crash when another
// thread was allocating at the fork.
pid_t StartAsUser(uid_t uid, gid_t gid, const std::function<int()>& body);

// The exit status of a child, -1 when it was ended by a signal or did not end within the limit
// (it is killed and collected).
int ExitStatusWithin(pid_t child, int timeoutMs);

// StartAsUser, then ExitStatusWithin.
int RunAsUser(uid_t uid, gid_t gid, const std::function<int()>& body, int timeoutMs);

} // namespace testing_support
