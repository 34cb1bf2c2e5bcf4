/*
 * UsableCpus counts the CPUs in this process's affinity mask. BusyCpus forks children that spin
 * forever, each ended by its own alarm if nothing kills it first. The destructor kills and reaps
 * them.
 */
#include "common/BusyCpus.h"

#include <csignal>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testing_support {

int UsableCpus()
{
    cpu_set_t set;
    // If the mask cannot be read, 1 is reported.
    if (sched_getaffinity(0, sizeof(set), &set) != 0)
        return 1;
    return CPU_COUNT(&set);
}

BusyCpus::BusyCpus(int processes, int lifeSeconds)
{
    for (int i = 0; i < processes; ++i) {
        const pid_t pid = fork();
        if (pid == 0) {
            // Dispositions survive fork, so SIGALRM is reset to its default action, which ends the
            // process when the alarm fires.
            signal(SIGALRM, SIG_DFL);
            alarm(static_cast<unsigned>(lifeSeconds));
            // volatile keeps the endless loop from being optimized away. The child never leaves
            // it.
            for (volatile unsigned long spin = 0;; spin = spin + 1) {
            }
        }
        // A failed fork (-1) is skipped, so Running can be below the requested count.
        if (pid > 0)
            m_pids.push_back(pid);
    }
}

BusyCpus::~BusyCpus()
{
    // All children are killed first so that they die together, then each is reaped.
    for (pid_t pid : m_pids)
        kill(pid, SIGKILL);
    for (pid_t pid : m_pids)
        waitpid(pid, nullptr, 0);
}

} // namespace testing_support
