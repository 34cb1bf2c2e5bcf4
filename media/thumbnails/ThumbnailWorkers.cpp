/*
 * Shares a bounded pool of worker processes among requesting devices. Make builds a Lease, and
 * Take queues it under m_Mutex, waiting on m_Freed until NextTurn picks it. It then takes a
 * waiting worker or room to start one. The request runs outside the lock, and the Lease destructor
 * returns the worker through GiveBack, which keeps it only after a proper answer. Heavy leases are
 * limited to m_nMaxWorkers, while one more worker may run, so a light request can still be served.
 * m_Busy counts each device's leases.
 */
#include "media/thumbnails/ThumbnailWorkers.h"

#include <algorithm>
#include <thread>

#include "platform/Functions.h"
#include "platform/Log.h"

namespace {

constexpr unsigned kMostWorkers = 4;
// The workers beyond the heavy ones, which only light requests take.
constexpr unsigned kLightWorkers = 1;

void LogOutcome(IThumbnailWorker::Outcome outcome, const ThumbnailWorkerLimits& limits)
{
    switch (outcome) {
    case IThumbnailWorker::Outcome::eAnswered:
        return;
    case IThumbnailWorker::Outcome::eEnded:
        CKRLog::LogLimited("thumbnail worker ended", "The thumbnail worker ended before it answered");
        return;
    case IThumbnailWorker::Outcome::eTimedOut:
        CKRLog::LogLimited("thumbnail worker timed out",
                           "The thumbnail worker did not answer within " +
                               std::to_string(limits.request.count()) + " ms and was ended");
        return;
    case IThumbnailWorker::Outcome::eBroken:
        CKRLog::LogLimited("thumbnail worker broken", "The thumbnail worker answered nonsense and was ended");
        return;
    }
}

} // namespace

ThumbnailCost ThumbnailCostOf(bool video, std::int64_t pixels, int scans)
{
    // Light only for a picture within kLightPixels pixels and kLightScans scans; every video is
    // heavy.
    return !video && pixels <= kLightPixels && scans <= kLightScans ? ThumbnailCost::eLight : ThumbnailCost::eHeavy;
}

CThumbnailWorkers::CThumbnailWorkers(std::string executable, std::string module, const ThumbnailWorkerLimits& limits,
                                     unsigned maxWorkers, std::chrono::milliseconds queueWait)
    : CThumbnailWorkers(
          [executable = std::move(executable), module = std::move(module), limits](std::string& error) {
              return std::unique_ptr<IThumbnailWorker>(CThumbnailWorker::Start(executable, module, limits, error));
          },
          limits, maxWorkers, queueWait)
{
}

CThumbnailWorkers::CThumbnailWorkers(WorkerStarter start, const ThumbnailWorkerLimits& limits, unsigned maxWorkers,
                                     std::chrono::milliseconds queueWait)
    : m_Start(std::move(start)), m_Limits(limits), m_nMaxWorkers(std::max(1u, maxWorkers)), m_QueueWait(queueWait)
{
    m_Waiting.reserve(m_nMaxWorkers + kLightWorkers);
}

CThumbnailWorkers::~CThumbnailWorkers() = default;

CThumbnailWorkers::Lease::~Lease()
{
    // Only a lease that got its turn is returned; one refused at the queue holds nothing.
    if (m_bHeld)
        m_Pool.GiveBack(*this);
}

bool CThumbnailWorkers::Make(const ThumbnailRequest& request, std::vector<char>& out, const std::string& device,
                             ThumbnailCost cost)
{
    out.clear();
    Lease lease(*this, device, cost);
    bool timedOut = false;
    Take(lease, timedOut);
    if (timedOut)
        CKRLog::LogLimited("thumbnail queue", "A thumbnail request waited " +
                                                  std::to_string(m_QueueWait.count() / 1000) +
                                                  " s for a thumbnail worker and was refused");
    if (!lease.m_Worker)
        return false;
    // The worker runs outside the lock, so other requests keep moving; the deadline is the
    // per-request limit.
    const IThumbnailWorker::Outcome outcome = lease.m_Worker->Make(request, out, Clock::now() + m_Limits.request);
    // Any outcome but eAnswered leaves m_bKeep false, so GiveBack drops the worker and it is
    // ended.
    lease.m_bKeep = outcome == IThumbnailWorker::Outcome::eAnswered;
    if (!lease.m_bKeep) {
        LogOutcome(outcome, m_Limits);
        out.clear();
    }
    // An answer with an empty thumbnail also gives false.
    return !out.empty();
}

void CThumbnailWorkers::Take(Lease& lease, bool& timedOut)
{
    const Clock::time_point deadline = Clock::now() + m_QueueWait;
    std::unique_lock<std::mutex> lock(m_Mutex);
    Turn turn{&lease.m_Device, lease.m_Cost};
    // The turn lives in this frame. Its queue entry is erased on both paths before Take returns,
    // so the pointer never outlives it.
    const auto place = m_Queue.insert(m_Queue.end(), &turn);
    const auto isTurn = [&] { return NextTurn() == &turn; };
    // wait_until rechecks isTurn on every wake, so only the turn NextTurn picks goes on.
    timedOut = !m_Freed.wait_until(lock, deadline, isTurn);
    m_Queue.erase(place);
    if (timedOut) {
        lock.unlock();
        // Leaving the queue can make another turn the next one, so waiters are woken even after a
        // timeout.
        m_Freed.notify_all();
        return;
    }
    // The device and heavy counts rise under the lock, so NextTurn and MayTake see this lease at
    // once. When no worker waits, m_nRunning counts the worker still to be started and reserves
    // its place.
    unsigned& busy = m_Busy[lease.m_Device];
    ++busy;
    if (lease.m_Cost == ThumbnailCost::eHeavy)
        ++m_nHeavyBusy;
    lease.m_bHeld = true;
    lease.m_Worker = TakeWaiting(lease.m_Cost);
    if (!lease.m_Worker)
        ++m_nRunning;
    lock.unlock();
    // The next in the queue may take another free worker.
    m_Freed.notify_all();
    // Freshness is checked outside the lock, because IsWaiting polls the socket.
    if (lease.m_Worker && IsFresh(*lease.m_Worker))
        return;
    // A stale worker is ended, and its place taken by a new one.
    lease.m_Worker.reset();
    // If the start fails, m_Worker stays null while the lease stays held and m_nRunning stays
    // counted; GiveBack undoes both.
    lease.m_Worker = StartWorker();
}

bool CThumbnailWorkers::MayTake(ThumbnailCost cost) const
{
    // A worker is available when one waits or fewer than m_nMaxWorkers + 1 run. A heavy request
    // also needs fewer than m_nMaxWorkers heavy leases.
    const bool worker = m_LightWaiting || !m_Waiting.empty() || m_nRunning < m_nMaxWorkers + kLightWorkers;
    return worker && (cost == ThumbnailCost::eLight || m_nHeavyBusy < m_nMaxWorkers);
}

std::unique_ptr<IThumbnailWorker> CThumbnailWorkers::TakeWaiting(ThumbnailCost cost)
{
    // A light request prefers the light slot; otherwise the most recently returned worker is
    // reused. The light-slot worker goes to another request only when every place is running,
    // since no new worker may then be started. Null tells the caller to start one.
    std::unique_ptr<IThumbnailWorker> worker;
    if (cost == ThumbnailCost::eLight && m_LightWaiting) {
        worker = std::move(m_LightWaiting);
    } else if (!m_Waiting.empty()) {
        worker = std::move(m_Waiting.back());
        m_Waiting.pop_back();
    } else if (m_nRunning == m_nMaxWorkers + kLightWorkers) {
        worker = std::move(m_LightWaiting);
    }
    return worker;
}

const CThumbnailWorkers::Turn* CThumbnailWorkers::NextTurn() const
{
    // Scans in arrival order. The first turn that may take a worker and whose device has nothing
    // busy wins; failing that, the first turn that may take a worker. A device with a request
    // already running thus yields to other devices, and the result is null when no turn may go.
    const Turn* first = nullptr;
    for (const Turn* turn : m_Queue) {
        if (!MayTake(turn->cost))
            continue;
        if (m_Busy.find(*turn->device) == m_Busy.end())
            return turn;
        if (!first)
            first = turn;
    }
    // Every device that may go has a busy worker already.
    return first;
}

std::unique_ptr<IThumbnailWorker> CThumbnailWorkers::StartWorker()
{
    std::string error;
    std::unique_ptr<IThumbnailWorker> worker = m_Start(error);
    // exchange lets only the first failed start of this pool be logged, whichever thread hits it.
    if (!worker && !m_bStartFailureLogged.exchange(true))
        CKRLog::LogData("No thumbnails: " + error);
    return worker;
}

void CThumbnailWorkers::GiveBack(Lease& lease) noexcept
{
    // The worker to end is moved out, so its destruction, which ends the process, happens after
    // the lock is released.
    std::unique_ptr<IThumbnailWorker> ended;
    if (!lease.m_bKeep)
        ended = std::move(lease.m_Worker);
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        // A light lease's worker fills an empty light slot, and any other worker goes to
        // m_Waiting. A null worker, ended or never started, frees its running place.
        if (lease.m_Worker && lease.m_Cost == ThumbnailCost::eLight && !m_LightWaiting)
            m_LightWaiting = std::move(lease.m_Worker);
        else if (lease.m_Worker)
            m_Waiting.push_back(std::move(lease.m_Worker));
        else
            --m_nRunning;
        const auto busy = m_Busy.find(lease.m_Device);
        // The entry is erased at zero, so NextTurn treats the device as idle again.
        if (--busy->second == 0)
            m_Busy.erase(busy);
        if (lease.m_Cost == ThumbnailCost::eHeavy)
            --m_nHeavyBusy;
        lease.m_bHeld = false;
    }
    m_Freed.notify_all();
}

bool CThumbnailWorkers::IsFresh(const IThumbnailWorker& worker) const
{
    // A worker counts as fresh while it has been idle under 90% of the idle limit and still waits.
    // For example, with a 60 s limit the margin is 6 s, so a worker idle 54 s or more is replaced.
    const auto margin = m_Limits.idle / 10;
    return Clock::now() - worker.IdleSince() < m_Limits.idle - margin && worker.IsWaiting();
}

CThumbnailWorkers& ThumbnailWorkers()
{
    // Created once and never destroyed. hardware_concurrency may return 0, and the constructor
    // then raises the worker count to 1.
    static CThumbnailWorkers* const workers =
        new CThumbnailWorkers(GenerateLocalFileFullName(kThumbnailWorkerFile),
                              GenerateLocalFileFullName(kThumbnailModuleFile), ThumbnailWorkerLimits(),
                              std::min(kMostWorkers, std::thread::hardware_concurrency()));
    return *workers;
}
