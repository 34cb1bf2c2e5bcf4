#include "media/thumbnails/worker/WorkerPrivileges.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <grp.h>
#include <limits>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// The workers' own system user, which the install makes; "nobody" where there is none (a run
// from the checkout).
constexpr char kWorkerUser[] = KORVEL_WORKER_USER;
constexpr char kFallbackUser[] = "nobody";

std::string Cause(const std::string& what) { return what + ": " + std::strerror(errno); }

// The bytes of private writable memory the process has mapped, as "VmData" of
// /proc/self/status gives them; 0 when it cannot be read.
std::uint64_t MappedDataBytes()
{
    std::ifstream status("/proc/self/status");
    std::string key;
    std::uint64_t kib = 0;
    while (status >> key) {
        if (key == "VmData:" && status >> kib)
            return kib * 1024;
        status.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    }
    return 0;
}

} // namespace

bool GiveUpRoot(std::string& error)
{
    if (getuid() != 0 && geteuid() != 0)
        return true;
    const passwd* user = getpwnam(kWorkerUser);
    if (!user)
        user = getpwnam(kFallbackUser);
    if (!user || user->pw_uid == 0) {
        error = std::string("no user ") + kWorkerUser + " or " + kFallbackUser;
        return false;
    }
    const std::string name = user->pw_name;
    const uid_t uid = user->pw_uid;
    const gid_t gid = user->pw_gid;
    if (setgroups(0, nullptr) != 0 || setresgid(gid, gid, gid) != 0 || setresuid(uid, uid, uid) != 0) {
        error = Cause("cannot become " + name);
        return false;
    }
    if (setresuid(0, 0, 0) == 0) {
        error = "root could be taken back";
        return false;
    }
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
        error = Cause("cannot forbid new privileges");
        return false;
    }
    return true;
}

bool LimitWorker(std::uint64_t memoryBytes, std::string& error)
{
    // Counted from what the loaded worker holds already: a sanitizer's shadow memory alone is
    // more than any limit.
    const rlim_t limit = MappedDataBytes() + memoryBytes;
    const rlimit memory = {limit, limit};
    const rlimit noCore = {0, 0};
    if (setrlimit(RLIMIT_DATA, &memory) != 0 || setrlimit(RLIMIT_CORE, &noCore) != 0) {
        error = Cause("cannot set its limits");
        return false;
    }
    return true;
}
