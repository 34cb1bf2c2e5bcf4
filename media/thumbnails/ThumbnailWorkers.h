#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "media/thumbnails/ThumbnailMaker.h"
#include "media/thumbnails/ThumbnailWorker.h"

// What a thumbnail costs its worker, as the picture's header tells: light is a picture of at
// most kLightPixels that, as a JPEG, has at most kLightScans scans by its markers (WalkJpeg);
// every other picture and every video is heavy.
enum class ThumbnailCost { eLight, eHeavy };
constexpr std::int64_t kLightPixels = std::int64_t(4096) * 4096;
constexpr int kLightScans = 32;
ThumbnailCost ThumbnailCostOf(bool video, std::int64_t pixels, int scans);

// The thumbnail workers of a process: up to maxWorkers processes for heavy requests and one more
// that only light ones may take, started as requests need them, each making one thumbnail at a
// time, so that requests on several connections run side by side, a light one is not held behind
// heavy ones, and a worker's crash costs only the thumbnail it was making. Requests wait for a
// worker in the order they came, except that while a device's worker is busy the requests of
// other devices go first, so that no device holds more than one worker while others wait, and
// that a light request goes past heavy ones that must wait for a heavy worker. A worker leaves
// by itself after limits.idle without a request; one that has waited nearly that long is ended
// here instead of being asked.
class CThumbnailWorkers {
public:
    using Clock = IThumbnailWorker::Clock;
    // A new worker ready for requests; nullptr, with the cause in error, when none can be started.
    using WorkerStarter = std::function<std::unique_ptr<IThumbnailWorker>(std::string& error)>;

    // Workers of the executable, loading module. A request that has waited queueWait for a
    // worker is refused.
    CThumbnailWorkers(std::string executable, std::string module, const ThumbnailWorkerLimits& limits,
                      unsigned maxWorkers, std::chrono::milliseconds queueWait = std::chrono::seconds(10));
    // Workers that start asks for.
    CThumbnailWorkers(WorkerStarter start, const ThumbnailWorkerLimits& limits, unsigned maxWorkers,
                      std::chrono::milliseconds queueWait = std::chrono::seconds(10));
    // Ends the waiting workers; no Make may still run.
    ~CThumbnailWorkers();
    CThumbnailWorkers(const CThumbnailWorkers&) = delete;
    CThumbnailWorkers& operator=(const CThumbnailWorkers&) = delete;

    // The thumbnail of request for device into out, made by a waiting worker, a new one, or one
    // that comes free for its cost (waiting for its turn); the descriptor stays the caller's.
    // false, with out empty, when none was made: the request waited queueWait for its turn
    // (logged, at most once a second), the module made none, no worker could be started (the
    // first such cause is logged, once), or the worker ended, did not answer within
    // limits.request or answered nonsense, and was ended (logged, at most once a second).
    // Whatever it throws (an allocation failure), the worker's place is given back. Takes the
    // pool's lock only to take and give back a worker.
    bool Make(const ThumbnailRequest& request, std::vector<char>& out, const std::string& device = std::string(),
              ThumbnailCost cost = ThumbnailCost::eHeavy);

private:
    // A waiting request: its device and cost, in m_Queue while it waits.
    struct Turn {
        const std::string* device;
        ThumbnailCost cost;
    };

    // The worker's place that one request holds, given back as the lease goes out of scope,
    // whatever was thrown meanwhile: with its worker when that answered (m_bKeep), otherwise
    // with the worker ended and the place freed.
    struct Lease {
        Lease(CThumbnailWorkers& pool, const std::string& device, ThumbnailCost cost)
            : m_Pool(pool), m_Device(device), m_Cost(cost)
        {
        }
        ~Lease();
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;

        CThumbnailWorkers& m_Pool;
        const std::string& m_Device;
        const ThumbnailCost m_Cost;
        // The worker to ask; nullptr when the place was not taken or no worker could be started.
        std::unique_ptr<IThumbnailWorker> m_Worker;
        // Set under m_Mutex once the place is counted.
        bool m_bHeld = false;
        bool m_bKeep = false;
    };

    // Fills lease with a worker to ask once it is the request's turn; leaves it empty when none
    // could be started or the turn did not come before queueWait (then timedOut).
    void Take(Lease& lease, bool& timedOut);
    // Under m_Mutex: whether a request of cost may take a worker now, and whose turn it is.
    bool MayTake(ThumbnailCost cost) const;
    // Under m_Mutex: the waiting worker a request of cost takes, nullptr when it is to start one.
    std::unique_ptr<IThumbnailWorker> TakeWaiting(ThumbnailCost cost);
    const Turn* NextTurn() const;
    std::unique_ptr<IThumbnailWorker> StartWorker();
    // The lease's place back: its worker goes back to wait, or is ended (outside the lock) and
    // its place freed.
    void GiveBack(Lease& lease) noexcept;
    // Whether a waiting worker may still be asked rather than ended.
    bool IsFresh(const IThumbnailWorker& worker) const;

    const WorkerStarter m_Start;
    const ThumbnailWorkerLimits m_Limits;
    const unsigned m_nMaxWorkers;
    const std::chrono::milliseconds m_QueueWait;
    std::mutex m_Mutex;
    std::condition_variable m_Freed;
    // Under m_Mutex: the waiting workers, last answered last (room for all made in advance, so
    // that giving one back cannot fail), with the one that last answered a light request apart,
    // which a heavy request takes only when no other worker may be started; how many run in all;
    // the waiting requests in the order they came, the busy workers of each device, and how many
    // heavy requests hold one.
    std::vector<std::unique_ptr<IThumbnailWorker>> m_Waiting;
    std::unique_ptr<IThumbnailWorker> m_LightWaiting;
    unsigned m_nRunning = 0;
    std::list<Turn*> m_Queue;
    std::map<std::string, unsigned> m_Busy;
    unsigned m_nHeavyBusy = 0;
    std::atomic<bool> m_bStartFailureLogged{false};
};

// The file of the worker executable beside the service's.
constexpr char kThumbnailWorkerFile[] = "korvelsync-thumbnailer";

// The process's workers: the worker executable and the module beside the running executable,
// default limits, as many heavy workers as cores up to 4. Made at the first call, thread-safe, and
// never destroyed (workers leave when the process's end closes their sockets).
CThumbnailWorkers& ThumbnailWorkers();
