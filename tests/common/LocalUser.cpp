/*
 * Finds or creates a local user who is not root, and runs a function in a forked child that has
 * dropped to that user. Its exit status is collected within a time limit.
 */
#include "common/LocalUser.h"

#include <chrono>
#include <cstdlib>
#include <grp.h>
#include <pwd.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "common/ChildProcess.h"

namespace testing_support {

namespace {

const char kUserName[] = "korvelguest";

bool LookUp(uid_t& uid, gid_t& gid)
{
    const passwd* entry = getpwnam(kUserName);
    if (!entry)
        return false;
    uid = entry->pw_uid;
    gid = entry->pw_gid;
    return true;
}

} // namespace

bool OrdinaryUser(uid_t& uid, gid_t& gid)
{
    // Another test may hold the lock of /etc/passwd for a moment: try again.
    for (int attempt = 0; attempt < 20; ++attempt) {
        // A found entry counts only when its uid is not 0.
        if (LookUp(uid, gid))
            return uid != 0;
        // Only root can run useradd, so without it there is nothing more to try.
        if (geteuid() != 0)
            return false;
        // A successful useradd is seen by the next lookup; a failed one, such as while the passwd
        // file is locked, is retried after a pause.
        if (std::system((std::string("useradd --system --user-group --no-create-home --shell /usr/sbin/nologin ") +
                         kUserName + " >/dev/null 2>&1")
                            .c_str()) != 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return LookUp(uid, gid) && uid != 0;
}

pid_t StartAsUser(uid_t uid, gid_t gid, const std::function<int()>& body)
{
    const pid_t pid = fork();
    if (pid == 0) {
        // The groups and gid are set while still privileged, before setuid gives that up; the
        // geteuid check confirms that the drop took.
        if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0 || geteuid() != uid)
            _exit(125);
        _exit(body());
    }
    return pid;
}

int ExitStatusWithin(pid_t child, int timeoutMs)
{
    if (child < 0)
        return -1;
    const int status = WaitForChild(child, timeoutMs);
    // A timeout, a signal or a wait error all give -1.
    return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int RunAsUser(uid_t uid, gid_t gid, const std::function<int()>& body, int timeoutMs)
{
    return ExitStatusWithin(StartAsUser(uid, gid, body), timeoutMs);
}

} // namespace testing_support
