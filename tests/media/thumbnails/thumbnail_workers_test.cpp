// The thumbnail workers of a process: a worker runs without root, leaves by itself once it has
// waited for its idle time, and the next thumbnail then starts another; a throw while a request
// holds a worker's place gives the place back; a light request is not held behind heavy ones
// that take every heavy worker, nor left to start a worker while one waits.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>

#include <opencv2/imgcodecs.hpp>

#include "common/ProcessTable.h"
#include "media/thumbnails/ThumbnailWorkers.h"
#include "platform/Functions.h"
#include "support/TempDir.h"

using namespace testing_support;

namespace {

// A square thumbnail request of the picture at path, with its descriptor (closed by the caller).
ThumbnailRequest SquareRequest(const std::string& path)
{
    ThumbnailRequest request;
    request.fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    request.extension = ".jpg";
    request.encodeParams = {cv::IMWRITE_JPEG_QUALITY, 50};
    return request;
}

// Workers in the test's own process: each answers "t" at once, throws std::bad_alloc for a
// request of display width kThrows, and for one of kBlocks waits until Open; the starter counts
// the workers it starts, and throws while startThrows is set.
class CFakeWorkers {
public:
    static constexpr int kThrows = 1;
    static constexpr int kBlocks = 2;

    CThumbnailWorkers::WorkerStarter Starter()
    {
        return [this](std::string&) -> std::unique_ptr<IThumbnailWorker> {
            if (startThrows)
                throw std::bad_alloc();
            ++started;
            return std::unique_ptr<IThumbnailWorker>(new CWorker(*this));
        };
    }

    // Waits, up to 10 s, until count requests wait in a worker.
    bool WaitForBlocked(int count)
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        return m_Changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_nBlocked == count; });
    }

    void Open()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_bOpen = true;
        m_Changed.notify_all();
    }

    int Blocked()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_nBlocked;
    }

    std::atomic<bool> startThrows{false};
    std::atomic<int> started{0};

private:
    class CWorker final : public IThumbnailWorker {
    public:
        explicit CWorker(CFakeWorkers& owner) : m_Owner(owner) {}
        Outcome Make(const ThumbnailRequest& request, std::vector<char>& out, Clock::time_point deadline) override
        {
            if (request.displayWidth == kThrows)
                throw std::bad_alloc();
            if (request.displayWidth == kBlocks && !m_Owner.Block(deadline))
                return Outcome::eTimedOut;
            out.assign(1, 't');
            return Outcome::eAnswered;
        }
        bool IsWaiting() const override { return true; }
        Clock::time_point IdleSince() const override { return Clock::now(); }

    private:
        CFakeWorkers& m_Owner;
    };

    bool Block(IThumbnailWorker::Clock::time_point deadline)
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        ++m_nBlocked;
        m_Changed.notify_all();
        const bool opened = m_Changed.wait_until(lock, deadline, [&] { return m_bOpen; });
        --m_nBlocked;
        return opened;
    }

    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    int m_nBlocked = 0;
    bool m_bOpen = false;
};

ThumbnailRequest FakeRequest(int displayWidth)
{
    ThumbnailRequest request;
    request.displayWidth = displayWidth;
    return request;
}

} // namespace

TEST(ThumbnailWorkers, AWorkerRunsWithoutRootAndLeavesAfterItsIdleTime)
{
    media_test::TempDir dir;
    const std::string picture = dir.File("p.png");
    ASSERT_TRUE(cv::imwrite(picture, cv::Mat(120, 160, CV_8UC3, cv::Scalar(10, 200, 30))));
    ThumbnailWorkerLimits limits;
    limits.idle = std::chrono::milliseconds(2000);
    CThumbnailWorkers workers(GenerateLocalFileFullName(kThumbnailWorkerFile),
                              GenerateLocalFileFullName(kThumbnailModuleFile), limits, 2);
    const ThumbnailRequest request = SquareRequest(picture);
    ASSERT_GE(request.fd, 0);

    pid_t last = -1;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        std::vector<char> thumbnail;
        ASSERT_TRUE(workers.Make(request, thumbnail));
        EXPECT_EQ(cv::imdecode(thumbnail, cv::IMREAD_COLOR).size(), cv::Size(200, 200));
        const std::vector<pid_t> running = ChildProcesses(getpid(), kThumbnailWorkerFile);
        ASSERT_EQ(running.size(), 1u);
        EXPECT_NE(running[0], last);
        last = running[0];
        const std::vector<long> uids = ProcessUids(last);
        ASSERT_EQ(uids.size(), 4u);
        for (long uid : uids)
            EXPECT_NE(uid, 0);
        EXPECT_TRUE(ProcessRuns(last));
        EXPECT_TRUE(WaitUntilGone(last, 10000));
    }
    close(request.fd);
}

TEST(ThumbnailWorkers, AThrowWhileARequestHoldsTheOnlyWorkerGivesItsPlaceBack)
{
    for (ThumbnailCost cost : {ThumbnailCost::eHeavy, ThumbnailCost::eLight}) {
        SCOPED_TRACE(cost == ThumbnailCost::eHeavy ? "heavy" : "light");
        CFakeWorkers fakes;
        CThumbnailWorkers workers(fakes.Starter(), ThumbnailWorkerLimits(), 1, std::chrono::milliseconds(2000));
        std::vector<char> out;
        for (int round = 0; round < 3; ++round) {
            EXPECT_THROW(workers.Make(FakeRequest(CFakeWorkers::kThrows), out, "phone", cost), std::bad_alloc);
            fakes.startThrows = true;
            EXPECT_THROW(workers.Make(FakeRequest(0), out, "phone", cost), std::bad_alloc);
            fakes.startThrows = false;
        }
        // Both places, the heavy worker's and the light one's, are free again: two requests of
        // two devices are made side by side, the first holding its worker meanwhile.
        std::atomic<bool> first{false};
        std::thread holder([&] {
            std::vector<char> held;
            first = workers.Make(FakeRequest(CFakeWorkers::kBlocks), held, "phone", cost);
        });
        const bool blocked = fakes.WaitForBlocked(1);
        EXPECT_TRUE(blocked && workers.Make(FakeRequest(0), out, "other", ThumbnailCost::eLight));
        fakes.Open();
        holder.join();
        EXPECT_TRUE(first);
    }
}

TEST(ThumbnailWorkers, ALightRequestGoesPastHeavyOnesThatHoldEveryHeavyWorker)
{
    CFakeWorkers fakes;
    CThumbnailWorkers workers(fakes.Starter(), ThumbnailWorkerLimits(), 2, std::chrono::milliseconds(3000));
    std::atomic<int> made{0};
    std::vector<std::thread> heavy;
    bool blocked = true;
    for (int i = 0; i < 3 && blocked; ++i) {
        heavy.emplace_back([&, i] {
            std::vector<char> out;
            made += workers.Make(FakeRequest(CFakeWorkers::kBlocks), out, "heavy" + std::to_string(i)) ? 1 : 0;
        });
        blocked = i == 2 || fakes.WaitForBlocked(i + 1);
    }
    // The third heavy request waits for a heavy worker; the light one takes its own at once,
    // also when its device holds a heavy one.
    std::vector<char> out;
    EXPECT_TRUE(blocked);
    EXPECT_TRUE(blocked && workers.Make(FakeRequest(0), out, "small", ThumbnailCost::eLight));
    EXPECT_TRUE(blocked && workers.Make(FakeRequest(0), out, "small", ThumbnailCost::eLight));
    EXPECT_TRUE(blocked && workers.Make(FakeRequest(0), out, "heavy0", ThumbnailCost::eLight));
    EXPECT_EQ(fakes.Blocked(), 2);
    fakes.Open();
    for (std::thread& thread : heavy)
        thread.join();
    EXPECT_EQ(made, 3);
}

TEST(ThumbnailWorkers, AHeavyRequestStartsAWorkerOfItsOwnRatherThanTakeTheOneALightRequestLeft)
{
    CFakeWorkers fakes;
    CThumbnailWorkers workers(fakes.Starter(), ThumbnailWorkerLimits(), 2, std::chrono::milliseconds(3000));
    std::vector<char> out;
    ASSERT_TRUE(workers.Make(FakeRequest(0), out, "small", ThumbnailCost::eLight));
    std::atomic<bool> made{false};
    std::thread holder([&] {
        std::vector<char> held;
        made = workers.Make(FakeRequest(CFakeWorkers::kBlocks), held, "heavy");
    });
    const bool blocked = fakes.WaitForBlocked(1);
    EXPECT_TRUE(blocked);
    EXPECT_EQ(fakes.started, 2);
    EXPECT_TRUE(blocked && workers.Make(FakeRequest(0), out, "small", ThumbnailCost::eLight));
    EXPECT_EQ(fakes.started, 2);
    fakes.Open();
    holder.join();
    EXPECT_TRUE(made);
}
