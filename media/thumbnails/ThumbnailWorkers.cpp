#include "media/thumbnails/ThumbnailWorkers.h"

#include <algorithm>
#include <thread>

#include "platform/Functions.h"
#include "platform/Log.h"

namespace {

constexpr unsigned kMostWorkers = 4;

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

CThumbnailWorkers::CThumbnailWorkers(std::string executable, std::string module, const ThumbnailWorkerLimits& limits,
                                     unsigned maxWorkers, std::chrono::milliseconds queueWait)
    : m_strExecutable(std::move(executable)), m_strModule(std::move(module)), m_Limits(limits),
      m_nMaxWorkers(std::max(1u, maxWorkers)), m_QueueWait(queueWait)
{
}

CThumbnailWorkers::~CThumbnailWorkers() = default;

bool CThumbnailWorkers::Make(const ThumbnailRequest& request, std::vector<char>& out, const std::string& device)
{
    out.clear();
    bool timedOut = false;
    std::unique_ptr<CThumbnailWorker> worker = Take(device, timedOut);
    if (timedOut)
        CKRLog::LogLimited("thumbnail queue", "A thumbnail request waited " +
                                                  std::to_string(m_QueueWait.count() / 1000) +
                                                  " s for a thumbnail worker and was refused");
    if (!worker)
        return false;
    const CThumbnailWorker::Outcome outcome = worker->Make(request, out, Clock::now() + m_Limits.request);
    if (outcome != CThumbnailWorker::Outcome::eAnswered) {
        worker.reset();
        LogOutcome(outcome, m_Limits);
        out.clear();
    }
    GiveBack(std::move(worker), device);
    return !out.empty();
}

std::unique_ptr<CThumbnailWorker> CThumbnailWorkers::Take(const std::string& device, bool& timedOut)
{
    const Clock::time_point deadline = Clock::now() + m_QueueWait;
    std::unique_lock<std::mutex> lock(m_Mutex);
    Turn turn{&device};
    const auto place = m_Queue.insert(m_Queue.end(), &turn);
    const auto isTurn = [&] { return HasFreeWorker() && NextTurn() == &turn; };
    timedOut = !m_Freed.wait_until(lock, deadline, isTurn);
    m_Queue.erase(place);
    if (timedOut) {
        lock.unlock();
        m_Freed.notify_all();
        return nullptr;
    }
    ++m_Busy[device];
    std::unique_ptr<CThumbnailWorker> worker;
    if (!m_Waiting.empty()) {
        worker = std::move(m_Waiting.back());
        m_Waiting.pop_back();
    } else {
        ++m_nRunning;
    }
    lock.unlock();
    // The next in the queue may take another free worker.
    m_Freed.notify_all();
    if (worker && IsFresh(*worker))
        return worker;
    // A stale worker is ended, and its place taken by a new one.
    worker.reset();
    worker = StartWorker();
    if (!worker)
        GiveBack(nullptr, device);
    return worker;
}

bool CThumbnailWorkers::HasFreeWorker() const
{
    return !m_Waiting.empty() || m_nRunning < m_nMaxWorkers;
}

const CThumbnailWorkers::Turn* CThumbnailWorkers::NextTurn() const
{
    for (const Turn* turn : m_Queue) {
        const auto busy = m_Busy.find(*turn->device);
        if (busy == m_Busy.end())
            return turn;
    }
    // Every waiting device has a busy worker already.
    return m_Queue.empty() ? nullptr : m_Queue.front();
}

std::unique_ptr<CThumbnailWorker> CThumbnailWorkers::StartWorker()
{
    std::string error;
    std::unique_ptr<CThumbnailWorker> worker = CThumbnailWorker::Start(m_strExecutable, m_strModule, m_Limits, error);
    if (!worker && !m_bStartFailureLogged.exchange(true))
        CKRLog::LogData("No thumbnails: " + error);
    return worker;
}

void CThumbnailWorkers::GiveBack(std::unique_ptr<CThumbnailWorker> worker, const std::string& device)
{
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (worker)
            m_Waiting.push_back(std::move(worker));
        else
            --m_nRunning;
        const auto busy = m_Busy.find(device);
        if (--busy->second == 0)
            m_Busy.erase(busy);
    }
    m_Freed.notify_all();
}

bool CThumbnailWorkers::IsFresh(const CThumbnailWorker& worker) const
{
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
