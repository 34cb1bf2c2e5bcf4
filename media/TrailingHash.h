#pragma once
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

class CUploadHash;

// Hashes what a writer appends to a file, on a thread of its own that reads the bytes back
// (from the page cache) as the writer reports them, so that hashing overlaps receiving and
// writing instead of adding to them.
class CTrailingHash {
public:
    // hash already covers the file's first hash.ByteCount() bytes; it is only touched by the
    // thread until Finish.
    CTrailingHash(int fd, CUploadHash& hash);
    ~CTrailingHash();
    CTrailingHash(const CTrailingHash&) = delete;
    CTrailingHash& operator=(const CTrailingHash&) = delete;

    // The file now holds its first end bytes.
    void Written(std::uint64_t end);
    // Waits until every written byte is hashed and ends the thread; false when a read failed.
    bool Finish();

private:
    void Run();

    int m_nFd;
    CUploadHash& m_Hash;
    std::mutex m_Mutex;
    std::condition_variable m_Wake;
    std::uint64_t m_llWritten;
    bool m_bFinishing;
    bool m_bFailed;
    std::thread m_Thread;
};
