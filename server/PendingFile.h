#pragma once
#include <cstdint>
#include <string>
#include <time.h>

#include "server/PendingPath.h"

// The open file of the pending file being offered: opened without following any symbolic link
// below its queued folder (nor the file's own last element), and only when it is still the
// regular file that was listed. Closed with the object or by the next Open.
class CPendingFile {
public:
    static constexpr std::uint64_t nReadAheadBytes = 4 * 1024 * 1024;

    CPendingFile() = default;
    ~CPendingFile() { Close(); }
    CPendingFile(const CPendingFile&) = delete;
    CPendingFile& operator=(const CPendingFile&) = delete;
    // The open file passes over; the other is left closed.
    CPendingFile(CPendingFile&& other) noexcept;
    CPendingFile& operator=(CPendingFile&& other) noexcept;

    // False, with why in problem, when the file cannot be opened that way, is no longer the
    // listed file (device and inode) or is not a regular file. Reads the disk.
    bool Open(const PendingPath& path, std::string& problem);
    void Close();
    // Asks the kernel to start reading the open file's first nReadAheadBytes into the page
    // cache; does not wait for the disk.
    void ReadAhead() const;
    // The descriptor (-1 when none is open) and the size the file had when it was opened.
    int Fd() const { return m_nFd; }
    std::uint64_t Size() const { return m_llSize; }
    // Whether both are open with the same size and the same modification and change times as
    // they had when opened: what was read of the one holds for the other.
    bool SameStateAs(const CPendingFile& other) const;

private:
    int m_nFd = -1;
    std::uint64_t m_llSize = 0;
    struct timespec m_ModTime = {};
    struct timespec m_ChangeTime = {};
};
