/*
 * Hashes a file on a background thread that trails its writer. Written reports how far the file
 * has been written. Run reads the new bytes with pread and feeds them to the CUploadHash. Finish
 * waits until every reported byte is hashed, joins the thread and reports whether a read failed.
 */
#include "media/TrailingHash.h"

#include <algorithm>
#include <cerrno>
#include <unistd.h>
#include <vector>

#include "media/UploadHash.h"

namespace {

const std::size_t kReadBlock = 1 << 20;

} // namespace

// The written end starts at the bytes already hashed, so the thread sleeps until Written moves it.
CTrailingHash::CTrailingHash(int fd, CUploadHash& hash)
    : m_nFd(fd), m_Hash(hash), m_llWritten(hash.ByteCount()), m_bFinishing(false), m_bFailed(false),
      m_Thread(&CTrailingHash::Run, this)
{
}

CTrailingHash::~CTrailingHash() { Finish(); }

void CTrailingHash::Written(std::uint64_t end)
{
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_llWritten = end;
    }
    m_Wake.notify_one();
}

bool CTrailingHash::Finish()
{
    if (m_Thread.joinable()) {
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_bFinishing = true;
        }
        m_Wake.notify_one();
        m_Thread.join();
    }
    // Read after the join, so the thread's last write to m_bFailed is seen.
    return !m_bFailed;
}

void CTrailingHash::Run()
{
    std::vector<char> block(kReadBlock);
    std::uint64_t hashed = m_Hash.ByteCount();
    std::unique_lock<std::mutex> lock(m_Mutex);
    for (;;) {
        m_Wake.wait(lock, [&] { return hashed < m_llWritten || m_bFinishing; });
        const std::uint64_t end = m_llWritten;
        // Reached only with m_bFinishing set and nothing left to hash.
        if (hashed >= end)
            return;
        // The lock is released while reading, so Written is never held up by disk reads.
        lock.unlock();
        bool failed = false;
        while (hashed < end && !failed) {
            const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(kReadBlock, end - hashed));
            const ssize_t got = pread(m_nFd, block.data(), wanted, static_cast<off_t>(hashed));
            if (got < 0 && errno == EINTR)
                continue;
            // A read error, or pread returning 0 before the reported end, stops the hashing for
            // good.
            if (got <= 0) {
                failed = true;
                break;
            }
            m_Hash.Update(block.data(), static_cast<std::size_t>(got));
            hashed += static_cast<std::uint64_t>(got);
        }
        lock.lock();
        if (failed) {
            m_bFailed = true;
            return;
        }
    }
}
