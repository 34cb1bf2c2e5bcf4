#pragma once
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "media/thumbnails/ThumbnailMaker.h"
#include "media/thumbnails/worker/ThumbnailWorkerLimits.h"

// A thumbnail worker as the pool (ThumbnailWorkers) asks it; CThumbnailWorker runs one as a
// process, and tests put their own in its place.
class IThumbnailWorker {
public:
    using Clock = std::chrono::steady_clock;
    enum class Outcome { eAnswered, eEnded, eTimedOut, eBroken };

    virtual ~IThumbnailWorker() = default;

    // Hands over the request with its descriptor and waits until deadline for the thumbnail
    // into out (empty: the module made none). eEnded when the worker went before answering,
    // eTimedOut at the deadline, eBroken when it answered what no worker sends; after any of
    // these it must be ended.
    virtual Outcome Make(const ThumbnailRequest& request, std::vector<char>& out, Clock::time_point deadline) = 0;
    // Whether it still waits for a request: it has neither closed its socket nor sent anything.
    virtual bool IsWaiting() const = 0;
    // When it last answered, or became ready.
    virtual Clock::time_point IdleSince() const = 0;
};

// One thumbnail worker: a process of the worker executable (media/thumbnails/worker/), which loads
// the thumbnail module and makes one thumbnail at a time from the descriptors it is handed
// over a Unix socket. Used by one thread at a time.
class CThumbnailWorker final : public IThumbnailWorker {
public:
    // Ends the process when it still runs (End).
    ~CThumbnailWorker() override;
    CThumbnailWorker(const CThumbnailWorker&) = delete;
    CThumbnailWorker& operator=(const CThumbnailWorker&) = delete;

    // Starts the executable with the module and the limits, with no environment, its output
    // going nowhere and no descriptor of this process but its socket, and waits up to
    // limits.request until it is ready; nullptr, with the cause in error, when it cannot be
    // started or says why it cannot work.
    static std::unique_ptr<CThumbnailWorker> Start(const std::string& executable, const std::string& module,
                                                   const ThumbnailWorkerLimits& limits, std::string& error);

    Outcome Make(const ThumbnailRequest& request, std::vector<char>& out, Clock::time_point deadline) override;
    bool IsWaiting() const override;
    Clock::time_point IdleSince() const override { return m_IdleSince; }

private:
    CThumbnailWorker(int pidFd, int socket);
    // Kills the process and waits, up to 5 seconds, for it to be gone.
    void End();

    // -1 once ended, or when the process had gone before it could be watched.
    int m_nPidFd;
    int m_nSocket;
    Clock::time_point m_IdleSince;
};
