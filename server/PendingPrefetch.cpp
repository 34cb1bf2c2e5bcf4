/*
 * Runs Prepare for one file at a time on a worker thread that is created by the first Start. Work
 * and results pass between threads under m_Mutex. Start stores the look-ahead list, sets
 * m_bStarted and signals m_Work. Run takes the work, prepares it without the lock, then sets
 * m_bFinished and signals m_Done, which Take waits on. Start writes m_Path before taking the lock,
 * and Run copies it under the lock after waking.
 */
#include "server/PendingPrefetch.h"

#include <exception>
#include <system_error>
#include <utility>

#include "media/ZadivUzedFacade.h"

CPendingPrefetch::~CPendingPrefetch()
{
    // When no thread was ever started there is nothing to stop or wait for.
    if (!m_Thread.joinable())
        return;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_bQuitting = true;
    }
    // Run sees m_bQuitting only at its next wait, so a Prepare already running finishes before
    // join returns.
    m_Work.notify_one();
    m_Thread.join();
}

void CPendingPrefetch::Start(const PendingPath& path, std::vector<PendingPath> ahead)
{
    m_Path = path;
    m_bInHand = true;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Ahead = std::move(ahead);
        m_bStarted = true;
        m_bFinished = false;
    }
    if (!m_Thread.joinable()) {
        try {
            // If the thread cannot be created, the work is done here at once, and m_bFinished lets
            // the next Take return without waiting.
            m_Thread = std::thread(&CPendingPrefetch::Run, this);
        } catch (const std::system_error&) {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Ready = Prepare(m_Path, m_Ahead);
            m_bStarted = false;
            m_bFinished = true;
            return;
        }
    }
    m_Work.notify_one();
}

CPendingPrefetch::Ready CPendingPrefetch::Take()
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    // The predicate also covers a result finished before Take began waiting, and spurious wakeups.
    m_Done.wait(lock, [this] { return m_bFinished; });
    m_bFinished = false;
    m_bInHand = false;
    return std::exchange(m_Ready, Ready());
}

void CPendingPrefetch::Run()
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    for (;;) {
        m_Work.wait(lock, [this] { return m_bQuitting || m_bStarted; });
        if (m_bQuitting)
            return;
        m_bStarted = false;
        const PendingPath path = m_Path;
        // The list is moved out, so m_Ahead stays empty until the next Start.
        const std::vector<PendingPath> ahead = std::move(m_Ahead);
        // The lock is released during Prepare so the caller can reach Take and wait, and the
        // destructor can set m_bQuitting.
        lock.unlock();
        Ready ready;
        try {
            ready = Prepare(path, ahead);
        } catch (const std::exception&) {
            // Nothing is made ready: the file is read when it is offered.
            ready = Ready();
        }
        lock.lock();
        m_Ready = std::move(ready);
        m_bFinished = true;
        m_Done.notify_one();
    }
}

CPendingPrefetch::Ready CPendingPrefetch::Prepare(const PendingPath& path, const std::vector<PendingPath>& ahead)
{
    Ready ready;
    std::string problem;
    // On failure m_File stays closed, which tells the taker that nothing was opened.
    const bool opened = ready.m_File.Open(path, problem);
    if (opened)
        ready.m_File.ReadAhead();
    // Each look-ahead file is opened, advised and closed again at the end of its iteration; only
    // the read-ahead request remains.
    for (const PendingPath& next : ahead) {
        CPendingFile file;
        std::string problem;
        if (file.Open(next, problem))
            file.ReadAhead();
    }
    if (!opened)
        return ready;
    try {
        ready.m_bRead = CZadivUzedFacade::Instance().ReadForSending(ready.m_File.Fd(), ready.m_File.Size(),
                                                                    ready.m_Bytes, ready.m_strHash);
    } catch (const std::exception&) {
        // Without memory for the bytes the file is sent from its descriptor.
        ready.m_bRead = false;
    }
    // Swapping with an empty vector releases the capacity, which clear would keep.
    if (!ready.m_bRead)
        std::vector<char>().swap(ready.m_Bytes);
    return ready;
}
