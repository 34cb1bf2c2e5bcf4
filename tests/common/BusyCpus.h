#pragma once
#include <sys/types.h>
#include <vector>

namespace testing_support {

// The CPUs this process may run on: the machine's, or those taskset or a cpuset leave it.
int UsableCpus();

// Processes that keep CPUs busy, as other programs on a loaded machine do: each spins until
// the object goes, and ends by itself after lifeSeconds should the test not get that far.
class BusyCpus {
public:
    BusyCpus(int processes, int lifeSeconds);
    // Kills the processes and waits for them.
    ~BusyCpus();
    BusyCpus(const BusyCpus&) = delete;
    BusyCpus& operator=(const BusyCpus&) = delete;

    int Running() const { return static_cast<int>(m_pids.size()); }

private:
    std::vector<pid_t> m_pids;
};

} // namespace testing_support
