#pragma once
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>

#include "media/upload/TrailingHash.h"
#include "media/upload/UploadHash.h"
#include "media/upload/UploadsAtOnce.h"

// The temporary file of one upload, open for one piece (or for the end-of-file request), with
// the running hash of its whole content, kept up behind the writes by a second thread, or by
// the writing thread itself while many uploads write at once. Every write is checked.
class CUploadTmpFile {
public:
    CUploadTmpFile() = default;
    ~CUploadTmpFile();
    CUploadTmpFile(const CUploadTmpFile&) = delete;
    CUploadTmpFile& operator=(const CUploadTmpFile&) = delete;

    // Creates the file or cuts it to length 0; false (errno kept) when it cannot be opened.
    bool OpenFresh(const std::string& path);
    // Opens the file for appending: 0, 1010 when its size cannot be read or is not offset, or
    // 1003 when it cannot be opened or its content cannot be hashed.
    int OpenForAppend(const std::string& path, std::uint64_t offset);
    // Opens the file as it is, for the final check: 0 or 1003.
    int OpenExisting(const std::string& path);
    bool IsOpen() const { return m_nFd >= 0; }

    // 0, 1006 when the file system is full, else 1003; the file then keeps what was written.
    int Append(const char* data, std::size_t count);
    // The SHA-256 of everything the file holds; false when it could not be read back.
    bool HexDigest(std::string& hex);
    // Sets the modification time and makes the content durable: 0 or 1003.
    int StampAndSync(time_t modTime);
    // Leaves the running hash for the next piece of this file.
    void KeepHash();
    // 0, or 1003 when closing reported a failure.
    int Close();

private:
    // The carried hash of the file when it still matches it, else the hash of its first size bytes.
    int TakeOrAbsorbHash(std::uint64_t size);
    bool Stamp(CUploadHash::FileStamp& stamp) const;
    // Waits until the hash covers every written byte; false when it cannot.
    bool CatchUpHash();

    int m_nFd = -1;
    std::string m_strPath;
    CUploadHash m_Hash;
    std::uint64_t m_llSize = 0;
    std::unique_ptr<CTrailingHash> m_pTrailing;
    // Set for the file whose writes are hashed as they are made.
    bool m_bHashInline = false;
    bool m_bHashFailed = false;
    // Counts this file among the uploads writing while it is open for writing.
    std::unique_ptr<CUploadsAtOnce> m_pWriting;
};
