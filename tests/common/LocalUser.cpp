#include "common/LocalUser.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace testing_support {

namespace {

// Other test processes may hold the user database's lock for a moment.
const int kTries = 20;

} // namespace

LocalUser::LocalUser()
{
    static int counter = 0;
    m_strName = "krtest" + std::to_string(getpid()) + "u" + std::to_string(++counter);
    if (geteuid() != 0)
        return;
    const std::string command = "useradd -M -N -s /usr/sbin/nologin " + m_strName + " > /dev/null 2>&1";
    for (int i = 0; i < kTries && !m_bMade; ++i) {
        m_bMade = std::system(command.c_str()) == 0;
        if (!m_bMade)
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    const passwd* entry = m_bMade ? getpwnam(m_strName.c_str()) : nullptr;
    m_bMade = entry != nullptr;
    if (entry) {
        m_nUid = entry->pw_uid;
        m_nGid = entry->pw_gid;
    }
}

LocalUser::~LocalUser()
{
    if (!m_bMade)
        return;
    const std::string command = "userdel " + m_strName + " > /dev/null 2>&1";
    for (int i = 0; i < kTries && std::system(command.c_str()) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
}

bool LocalUser::Run(const std::function<bool()>& action) const
{
    const pid_t pid = fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(m_nGid) != 0 || setuid(m_nUid) != 0)
            _exit(2);
        _exit(action() ? 0 : 1);
    }
    int status = 0;
    for (int waited = 0; waited < 30000; waited += 10) {
        if (waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return false;
}

} // namespace testing_support
