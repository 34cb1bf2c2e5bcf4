/*
 * Runs a pool of worker processes that make thumbnails. Make takes a worker, asks it with a
 * deadline and gives it back. Take and GiveBack alone touch the waiting list and the running
 * count, under the mutex. m_Freed wakes a caller blocked in Take whenever GiveBack returns a
 * worker or frees a place.
 */
#include "media/ThumbnailWorkers.h"

#include <algorithm>
#include <thread>

#include "platform/Functions.h"
#include "platform/Log.h"

namespace {

constexpr unsigned kMostWorkers = 4;

// An answered request logs nothing; every other outcome logs through LogLimited with its own text.
void LogOutcome(CThumbnailWorker::Outcome outcome, const ThumbnailWorkerLimits& limits)
{
    switch (outcome) {
    case CThumbnailWorker::Outcome::eAnswered:
        return;
    case CThumbnailWorker::Outcome::eEnded:
        CKRLog::LogLimited("thumbnail worker ended", "The thumbnail worker ended before it answered");
        return;
    case CThumbnailWorker::Outcome::eTimedOut:
        CKRLog::LogLimited("thumbnail worker timed out",
                           "The thumbnail worker did not answer within " +
                               std::to_string(limits.request.count()) + " ms and was ended");
        return;
    case CThumbnailWorker::Outcome::eBroken:
        CKRLog::LogLimited("thumbnail worker broken", "The thumbnail worker answered nonsense and was ended");
        return;
    }
}

} // namespace

// A maxWorkers of 0 becomes 1, so Take can always start at least one worker.
CThumbnailWorkers::CThumbnailWorkers(std::string executable, std::string module, const ThumbnailWorkerLimits& limits,
                                     unsigned maxWorkers)
    : m_strExecutable(std::move(executable)), m_strModule(std::move(module)), m_Limits(limits),
      m_nMaxWorkers(std::max(1u, maxWorkers))
{
}

CThumbnailWorkers::~CThumbnailWorkers() = default;

bool CThumbnailWorkers::Make(const ThumbnailRequest& request, std::vector<char>& out)
{
    out.clear();
    std::unique_ptr<CThumbnailWorker> worker = Take();
    if (!worker)
        return false;
    const CThumbnailWorker::Outcome outcome = worker->Make(request, out, CThumbnailWorker::Clock::now() + m_Limits.request);
    if (outcome != CThumbnailWorker::Outcome::eAnswered) {
        // A failed worker is destroyed, and giving back nullptr then frees its place in the
        // running count.
        worker.reset();
        LogOutcome(outcome, m_Limits);
        out.clear();
    }
    GiveBack(std::move(worker));
    return !out.empty();
}

std::unique_ptr<CThumbnailWorker> CThumbnailWorkers::Take()
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    for (;;) {
        while (!m_Waiting.empty()) {
            // The most recently answered worker is tried first, since it has been idle for the
            // shortest time.
            std::unique_ptr<CThumbnailWorker> worker = std::move(m_Waiting.back());
            m_Waiting.pop_back();
            if (IsFresh(*worker))
                return worker;
            // A stale worker is destroyed outside the lock so that ending it does not hold up
            // other callers.
            --m_nRunning;
            lock.unlock();
            worker.reset();
            lock.lock();
        }
        if (m_nRunning < m_nMaxWorkers) {
            // The place is counted before unlocking, so concurrent callers cannot start more than
            // m_nMaxWorkers.
            ++m_nRunning;
            lock.unlock();
            std::unique_ptr<CThumbnailWorker> started = StartWorker();
            if (!started)
                GiveBack(nullptr);
            return started;
        }
        // Woken by GiveBack; the loop rechecks everything, which also covers spurious wakeups.
        m_Freed.wait(lock);
    }
}

std::unique_ptr<CThumbnailWorker> CThumbnailWorkers::StartWorker()
{
    std::string error;
    std::unique_ptr<CThumbnailWorker> worker = CThumbnailWorker::Start(m_strExecutable, m_strModule, m_Limits, error);
    // exchange lets only the first failing start, across all threads, write to the log.
    if (!worker && !m_bStartFailureLogged.exchange(true))
        CKRLog::LogData("No thumbnails: " + error);
    return worker;
}

void CThumbnailWorkers::GiveBack(std::unique_ptr<CThumbnailWorker> worker)
{
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (worker)
            m_Waiting.push_back(std::move(worker));
        else
            --m_nRunning;
    }
    m_Freed.notify_one();
}

bool CThumbnailWorkers::IsFresh(const CThumbnailWorker& worker) const
{
    // For example, with an idle limit of 60 s the margin is 6 s, so a worker idle for 54 s or more
    // is ended rather than asked.
    const auto margin = m_Limits.idle / 10;
    return CThumbnailWorker::Clock::now() - worker.IdleSince() < m_Limits.idle - margin && worker.IsWaiting();
}

CThumbnailWorkers& ThumbnailWorkers()
{
    static CThumbnailWorkers* const workers =
        new CThumbnailWorkers(GenerateLocalFileFullName(kThumbnailWorkerFile),
                              GenerateLocalFileFullName(kThumbnailModuleFile), ThumbnailWorkerLimits(),
                              std::min(kMostWorkers, std::thread::hardware_concurrency()));
    return *workers;
}
