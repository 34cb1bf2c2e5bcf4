#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "media/thumbnails/ThumbnailMaker.h"
#include "media/thumbnails/ThumbnailWorker.h"

// The thumbnail workers of a process: up to maxWorkers processes, started as requests need
// them, each making one thumbnail at a time, so that requests on several connections run side
// by side and a worker's crash costs only the thumbnail it was making. Requests wait for a worker
// in the order they came, except that while a device's worker is busy the requests of other
// devices go first, so that no device holds more than one worker while others wait. A worker
// leaves by itself after limits.idle without a request; one that has waited nearly that long is
// ended here instead of being asked.
class CThumbnailWorkers {
public:
    using Clock = CThumbnailWorker::Clock;

    // A request that has waited queueWait for a worker is refused.
    CThumbnailWorkers(std::string executable, std::string module, const ThumbnailWorkerLimits& limits,
                      unsigned maxWorkers, std::chrono::milliseconds queueWait = std::chrono::seconds(10));
    // Ends the waiting workers; no Make may still run.
    ~CThumbnailWorkers();
    CThumbnailWorkers(const CThumbnailWorkers&) = delete;
    CThumbnailWorkers& operator=(const CThumbnailWorkers&) = delete;

    // The thumbnail of request for device into out, made by a waiting worker, a new one, or one
    // of maxWorkers that comes free (waiting for its turn); the descriptor stays the caller's.
    // false, with out empty, when none was made: the request waited queueWait for its turn
    // (logged, at most once a second), the module made none, no worker could be started (the
    // first such cause is logged, once), or the worker ended, did not answer within
    // limits.request or answered nonsense, and was ended (logged, at most once a second).
    // Takes the pool's lock only to take and give back a worker.
    bool Make(const ThumbnailRequest& request, std::vector<char>& out, const std::string& device = std::string());

private:
    // A waiting request: its device, in m_Queue while it waits.
    struct Turn {
        const std::string* device;
    };

    // A worker to ask once it is the request's turn; nullptr when none could be started or the
    // turn did not come before queueWait (then timedOut).
    std::unique_ptr<CThumbnailWorker> Take(const std::string& device, bool& timedOut);
    // Under m_Mutex: whether a worker may be taken now, and whose turn it is.
    bool HasFreeWorker() const;
    const Turn* NextTurn() const;
    std::unique_ptr<CThumbnailWorker> StartWorker();
    // A worker that answered goes back to wait; nullptr frees its place.
    void GiveBack(std::unique_ptr<CThumbnailWorker> worker, const std::string& device);
    // Whether a waiting worker may still be asked rather than ended.
    bool IsFresh(const CThumbnailWorker& worker) const;

    const std::string m_strExecutable;
    const std::string m_strModule;
    const ThumbnailWorkerLimits m_Limits;
    const unsigned m_nMaxWorkers;
    const std::chrono::milliseconds m_QueueWait;
    std::mutex m_Mutex;
    std::condition_variable m_Freed;
    // Under m_Mutex: the waiting workers, last answered last, and how many run in all; the
    // waiting requests in the order they came, and the busy workers of each device.
    std::vector<std::unique_ptr<CThumbnailWorker>> m_Waiting;
    unsigned m_nRunning = 0;
    std::list<Turn*> m_Queue;
    std::map<std::string, unsigned> m_Busy;
    std::atomic<bool> m_bStartFailureLogged{false};
};

// The file of the worker executable beside the service's.
constexpr char kThumbnailWorkerFile[] = "korvelsync-thumbnailer";

// The process's workers: the worker executable and the module beside the running executable,
// default limits, as many workers as cores up to 4. Made at the first call, thread-safe, and
// never destroyed (workers leave when the process's end closes their sockets).
CThumbnailWorkers& ThumbnailWorkers();
