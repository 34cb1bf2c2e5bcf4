#pragma once
#include <functional>
#include <sys/types.h>

namespace testing_support {

// A local user who is not root ("korvelguest"), made with useradd the first time and reused
// afterwards. False when it can neither be found nor made (useradd needs root).
bool OrdinaryUser(uid_t& uid, gid_t& gid);

// Runs body in a forked child that has dropped to the user (no supplementary groups, then the
// group, then the user) and answers the child's exit status: body's result, 125 when the
// child could not become the user, -1 when it did not end within the limit (it is killed).
int RunAsUser(uid_t uid, gid_t gid, const std::function<int()>& body, int timeoutMs);

} // namespace testing_support
