#pragma once
#include <sys/types.h>

namespace testing_support {

// Waits for a forked child to end, polling; its wait status, or -1 when it outlived the limit,
// in which case it has been killed and collected.
int WaitForChild(pid_t pid, int timeoutMs);

} // namespace testing_support
