/*
 * Runs one hashing thread per writing thread, created on first use and kept in thread-local
 * storage until that thread ends. CTrailingHash gives the thread a descriptor and a hash in its
 * constructor, reports each new end of file through Written, and waits in Finish until every
 * reported byte has been read back and hashed. Both threads share CHashThread's fields under one
 * mutex: m_Work wakes the hashing thread for new bytes or shutdown, and m_Done wakes a waiting
 * Finish. Begin must precede Written and Finish for each file, and only one file is handled at a
 * time.
 */
#include "media/upload/TrailingHash.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <vector>

#include "media/upload/UploadHash.h"

namespace {

// Bytes per pread, 256 KiB; a report of 1 MiB of new bytes is hashed in four reads.
const std::size_t kReadBlock = 256 << 10;

} // namespace

// The hashing thread of one writing thread: it sleeps between files and ends with the writer.
class CHashThread {
public:
    // m_Thread is declared last, so every other field is initialized before Run starts reading
    // them.
    CHashThread() : m_Thread(&CHashThread::Run, this) {}
    // The quit flag is set under the lock and the thread joined; Run returns at its next wake-up,
    // after finishing any batch in progress.
    ~CHashThread()
    {
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_bQuitting = true;
        }
        m_Work.notify_one();
        m_Thread.join();
    }
    CHashThread(const CHashThread&) = delete;
    CHashThread& operator=(const CHashThread&) = delete;

    static CHashThread& ForThisThread()
    {
        // The thread-local pointer destroys, and so joins, the hashing thread when its owning
        // thread ends.
        thread_local std::unique_ptr<CHashThread> thread;
        if (!thread)
            thread.reset(new CHashThread());
        return *thread;
    }

    void Begin(int fd, CUploadHash& hash)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_nFd = fd;
        m_pHash = &hash;
        // Hashing resumes after the bytes the hash already covers; a hash carried over 5,000,000
        // bytes makes the first read start at offset 5,000,000.
        m_llHashed = hash.ByteCount();
        m_llWritten = m_llHashed;
        m_bFailed = false;
    }

    void Written(std::uint64_t end)
    {
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_llWritten = end;
        }
        m_Work.notify_one();
    }

    // Returns once the thread has let go of the hash: at once when it is idle with nothing
    // left, without waking it.
    bool Finish()
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        // Waits until no batch is running and the thread has either reached the last reported end
        // or failed; clearing m_pHash then keeps Run from using this hash again.
        m_Done.wait(lock, [&] { return !m_bBusy && (m_bFailed || m_llHashed >= m_llWritten); });
        m_pHash = nullptr;
        return !m_bFailed;
    }

private:
    void Run()
    {
        std::vector<char> block(kReadBlock);
        std::unique_lock<std::mutex> lock(m_Mutex);
        for (;;) {
            // Sleeps while there is no hash, a failure is pending or nothing new was reported.
            m_Work.wait(lock, [&] { return m_bQuitting || (m_pHash && !m_bFailed && m_llHashed < m_llWritten); });
            if (m_bQuitting)
                return;
            // The shared state is copied so the reads run with the mutex released; bytes reported
            // meanwhile are picked up by the next loop.
            const std::uint64_t end = m_llWritten;
            std::uint64_t hashed = m_llHashed;
            const int fd = m_nFd;
            CUploadHash& hash = *m_pHash;
            // m_bBusy keeps Finish from releasing the hash while this batch still uses it without
            // the lock.
            m_bBusy = true;
            lock.unlock();
            bool failed = false;
            while (hashed < end && !failed) {
                const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(kReadBlock, end - hashed));
                // pread reads at an explicit offset and leaves the descriptor's file position
                // alone.
                const ssize_t got = pread(fd, block.data(), wanted, static_cast<off_t>(hashed));
                if (got < 0 && errno == EINTR)
                    continue;
                // A 0 return (the file is shorter than reported) or a read error fails the batch,
                // and no further work is done until Begin resets the flag.
                if (got <= 0) {
                    failed = true;
                    break;
                }
                hash.Update(block.data(), static_cast<std::size_t>(got));
                hashed += static_cast<std::uint64_t>(got);
            }
            lock.lock();
            // Records the bytes actually hashed, which stay below end after a failure.
            m_llHashed = hashed;
            m_bFailed = failed;
            m_bBusy = false;
            m_Done.notify_one();
        }
    }

    std::mutex m_Mutex;
    std::condition_variable m_Work;
    std::condition_variable m_Done;
    int m_nFd = -1;
    CUploadHash* m_pHash = nullptr;
    std::uint64_t m_llHashed = 0;
    std::uint64_t m_llWritten = 0;
    bool m_bBusy = false;
    bool m_bFailed = false;
    bool m_bQuitting = false;
    std::thread m_Thread;
};

CTrailingHash::CTrailingHash(int fd, CUploadHash& hash)
    : m_Thread(CHashThread::ForThisThread()), m_bFinished(false), m_bResult(false)
{
    m_Thread.Begin(fd, hash);
}

CTrailingHash::~CTrailingHash() { Finish(); }

void CTrailingHash::Written(std::uint64_t end) { m_Thread.Written(end); }

// The result is computed once and cached, so the destructor's call after an explicit Finish
// returns at once without touching the thread, which may by then serve another file.
bool CTrailingHash::Finish()
{
    if (!m_bFinished) {
        m_bResult = m_Thread.Finish();
        m_bFinished = true;
    }
    return m_bResult;
}
