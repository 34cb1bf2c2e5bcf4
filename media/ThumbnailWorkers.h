#pragma once
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "media/ThumbnailMaker.h"
#include "media/ThumbnailWorker.h"

// The thumbnail workers of a process: up to maxWorkers processes, started as requests need
// them, each making one thumbnail at a time, so that requests on several connections run side
// by side and a worker's crash costs only the thumbnail it was making. A worker leaves by
// itself after limits.idle without a request; one that has waited nearly that long is ended
// here instead of being asked.
class CThumbnailWorkers {
public:
    CThumbnailWorkers(std::string executable, std::string module, const ThumbnailWorkerLimits& limits,
                      unsigned maxWorkers);
    // Ends the waiting workers; no Make may still run.
    ~CThumbnailWorkers();
    CThumbnailWorkers(const CThumbnailWorkers&) = delete;
    CThumbnailWorkers& operator=(const CThumbnailWorkers&) = delete;

    // The thumbnail of request into out, made by a waiting worker, a new one, or the first of
    // maxWorkers to come free (waiting for it); the descriptor stays the caller's. false, with
    // out empty, when none was made: the module made none, no worker could be started (the
    // first such cause is logged, once), or the worker ended, did not answer within
    // limits.request or answered nonsense, and was ended (logged, at most once a second).
    // Takes the pool's lock only to take and give back a worker.
    bool Make(const ThumbnailRequest& request, std::vector<char>& out);

private:
    // A worker to ask, waiting while maxWorkers are busy; nullptr when none could be started.
    std::unique_ptr<CThumbnailWorker> Take();
    std::unique_ptr<CThumbnailWorker> StartWorker();
    // A worker that answered goes back to wait; nullptr frees its place.
    void GiveBack(std::unique_ptr<CThumbnailWorker> worker);
    // Whether a waiting worker may still be asked rather than ended.
    bool IsFresh(const CThumbnailWorker& worker) const;

    const std::string m_strExecutable;
    const std::string m_strModule;
    const ThumbnailWorkerLimits m_Limits;
    const unsigned m_nMaxWorkers;
    std::mutex m_Mutex;
    std::condition_variable m_Freed;
    // Under m_Mutex: the waiting workers, last answered last, and how many run in all.
    std::vector<std::unique_ptr<CThumbnailWorker>> m_Waiting;
    unsigned m_nRunning = 0;
    std::atomic<bool> m_bStartFailureLogged{false};
};

// The file of the worker executable beside the service's.
constexpr char kThumbnailWorkerFile[] = "korvelsync-thumbnailer";

// The process's workers: the worker executable and the module beside the running executable,
// default limits, as many workers as cores up to 4. Made at the first call, thread-safe, and
// never destroyed (workers leave when the process's end closes their sockets).
CThumbnailWorkers& ThumbnailWorkers();
