#pragma once

// Counts the uploads writing at this moment, across all connections. Hashing behind the writes
// on a second thread pays while CPUs would otherwise idle; once more uploads write at once
// than half the CPUs, each upload hashes on its own thread instead.
class CUploadsAtOnce {
public:
    // Counts one upload for the object's lifetime.
    CUploadsAtOnce();
    ~CUploadsAtOnce();
    CUploadsAtOnce(const CUploadsAtOnce&) = delete;
    CUploadsAtOnce& operator=(const CUploadsAtOnce&) = delete;

    // More uploads write at once than half the CPUs.
    static bool Many();
};
