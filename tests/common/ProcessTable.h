#pragma once
#include <string>
#include <sys/types.h>
#include <vector>

namespace testing_support {

// The processes whose parent is parent and whose name (/proc/<pid>/comm, at most 15 characters)
// starts as name does; zombies left out.
std::vector<pid_t> ChildProcesses(pid_t parent, const std::string& name);

// Whether the process runs (it exists and is no zombie).
bool ProcessRuns(pid_t pid);

// The real, effective, saved and file-system user ids of the process; empty when it is gone.
std::vector<long> ProcessUids(pid_t pid);

// Waits until the process no longer runs; false when it still does after the limit.
bool WaitUntilGone(pid_t pid, int timeoutMs);

// Waits until parent has a child of that name; its pid, or -1 after the limit.
pid_t WaitForChild(pid_t parent, const std::string& name, int timeoutMs);

} // namespace testing_support
