#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <time.h>

#include "platform/sha256.h"

// The running SHA-256 of a temporary upload file, fed with the bytes as they are written and
// carried from one piece of the file to the next, so that the last piece need not read the
// whole file again.
class CUploadHash {
public:
    // What the state belongs to: the file (device and inode), its size and its modification
    // time after the last byte hashed was written.
    struct FileStamp {
        dev_t m_Device = 0;
        ino_t m_Inode = 0;
        std::uint64_t m_llSize = 0;
        timespec m_ModTime = {0, 0};
    };

    CUploadHash();

    void Update(const char* data, std::size_t count);
    // Reads the first size bytes of fd from offset 0 and hashes them; false on a read failure
    // or a file shorter than size.
    bool AbsorbFile(int fd, std::uint64_t size);
    std::uint64_t ByteCount() const { return m_llCount; }
    // 64 lowercase hexadecimal characters of what was hashed so far; the state goes on.
    std::string HexDigest() const;

    // The carried state of the temporary file at path, taken out of the process-wide store,
    // when it was kept for exactly this file in this state; false otherwise.
    static bool Take(const std::string& path, const FileStamp& stamp, CUploadHash& out);
    // Keeps the state for the next piece; a bounded number of files is remembered.
    static void Keep(const std::string& path, const FileStamp& stamp, const CUploadHash& hash);
    static void Forget(const std::string& path);

    static constexpr std::size_t nMaxKeptFiles = 64;

private:
    sha256_context m_Context;
    std::uint64_t m_llCount;
};
