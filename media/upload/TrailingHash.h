#pragma once
#include <cstdint>

class CUploadHash;
class CHashThread;

// Hashes what a writer appends to a file on a second thread, which reads the bytes back from
// the page cache as the writer reports them, so that hashing overlaps receiving, writing and
// syncing instead of adding to them. Each writing thread keeps one such thread for all its
// files.
class CTrailingHash {
public:
    // hash already covers the file's first hash.ByteCount() bytes; it is only touched by the
    // hashing thread until Finish.
    CTrailingHash(int fd, CUploadHash& hash);
    ~CTrailingHash();
    CTrailingHash(const CTrailingHash&) = delete;
    CTrailingHash& operator=(const CTrailingHash&) = delete;

    // The file now holds its first end bytes.
    void Written(std::uint64_t end);
    // Waits until every written byte is hashed; false when a read failed.
    bool Finish();

private:
    CHashThread& m_Thread;
    bool m_bFinished;
    bool m_bResult;
};
