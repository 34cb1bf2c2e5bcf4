/*
 * Reads the Linux /proc tree so tests can find, watch and wait on processes. ReadStat parses a
 * /proc/<pid>/stat line into name, state and parent, and ChildProcesses and ProcessRuns build on
 * it. The two waiting functions poll those through WaitFor every 20 ms until a condition holds or
 * the deadline passes. ProcessUids reads the Uid line of /proc/<pid>/status on its own.
 */
#include "common/ProcessTable.h"

#include <chrono>
#include <cstdlib>
#include <dirent.h>
#include <sstream>
#include <thread>

#include "common/ServiceProcess.h"

namespace testing_support {

namespace {

struct ProcessStat {
    std::string name;
    char state = '?';
    pid_t parent = -1;
};

// /proc/<pid>/stat: "pid (name) state ppid ..."; the name may itself hold parentheses.
bool ReadStat(pid_t pid, ProcessStat& stat)
{
    const std::string text = ReadWholeFile("/proc/" + std::to_string(pid) + "/stat");
    // rfind takes the last ')', so a name that holds one still parses: "12 (a) b) S 1" gives name
    // "a) b", state 'S' and parent 1. Text without both parentheses yields false.
    const size_t open = text.find('('), close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open)
        return false;
    stat.name = text.substr(open + 1, close - open - 1);
    std::istringstream rest(text.substr(close + 1));
    return static_cast<bool>(rest >> stat.state >> stat.parent);
}

template <class Condition>
bool WaitFor(Condition condition, int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The condition is checked before the deadline, so one that already holds returns true even
    // with a zero limit.
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

} // namespace

std::vector<pid_t> ChildProcesses(pid_t parent, const std::string& name)
{
    std::vector<pid_t> children;
    DIR* proc = opendir("/proc");
    if (!proc)
        return children;
    while (const dirent* entry = readdir(proc)) {
        // Entries that are not numbers, such as "self", give 0 from atoi, and pid > 0 skips them.
        const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        ProcessStat stat;
        if (pid > 0 && ReadStat(pid, stat) && stat.parent == parent && stat.state != 'Z' &&
            name.compare(0, stat.name.size(), stat.name) == 0 && !stat.name.empty())
            children.push_back(pid);
    }
    closedir(proc);
    return children;
}

bool ProcessRuns(pid_t pid)
{
    ProcessStat stat;
    return ReadStat(pid, stat) && stat.state != 'Z';
}

std::vector<long> ProcessUids(pid_t pid)
{
    std::istringstream status(ReadWholeFile("/proc/" + std::to_string(pid) + "/status"));
    std::vector<long> uids;
    for (std::string line; std::getline(status, line);) {
        if (line.compare(0, 4, "Uid:") != 0)
            continue;
        std::istringstream fields(line.substr(4));
        for (long uid; fields >> uid;)
            uids.push_back(uid);
    }
    return uids;
}

bool WaitUntilGone(pid_t pid, int timeoutMs)
{
    return WaitFor([pid] { return !ProcessRuns(pid); }, timeoutMs);
}

pid_t WaitForChild(pid_t parent, const std::string& name, int timeoutMs)
{
    pid_t found = -1;
    // The pid is the first match in /proc directory order, or stays -1 when none appears in time.
    WaitFor(
        [&] {
            const std::vector<pid_t> children = ChildProcesses(parent, name);
            if (!children.empty())
                found = children.front();
            return found > 0;
        },
        timeoutMs);
    return found;
}

} // namespace testing_support
