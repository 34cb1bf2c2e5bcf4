// The real korvelsyncd makes thumbnails in a worker process that runs without root: several
// connections asking at once for thumbnails of real and damaged files get them or 5000 while
// the service lives on, and a worker that crashes, hangs, takes too much memory or CPU time or is
// killed costs one thumbnail at most.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include <opencv2/videoio.hpp>

#include "common/ProcessTable.h"
#include "common/ServiceProcess.h"
#include "common/SyncTestClient.h"
#include "media/thumbnails/ThumbnailMaker.h"
#include "media/thumbnails/ThumbnailWorkers.h"
#include "support/BrowseWire.h"
#include "support/SharedService.h"

using namespace testing_support;
using namespace browse_test;

namespace {

// The files are the owner's; each connection is another device's (one connection per device).
const TestDevice kOwner{"Owner", "02:00:00:00:06:01", 1};
// The device behind the fixture's own connection m_client; it asks for files that belong to
// kOwner.
const TestDevice kViewer{"Viewer", "02:00:00:00:06:02", 1};
const std::time_t kBase = 1709288430;
// The worker's time limit for one request, and a margin for a busy machine.
const auto kTimeLimit = ThumbnailWorkerLimits().request;
// Added to kTimeLimit wherever a test waits for a worker to be ended, so a slow machine does not
// fail the wait.
const int kMarginMs = 10000;
// The number of extra devices. The concurrent test gives each of them a connection from its own
// address, and the holder test takes up to four of them.
const int kGuests = 6;

// Gives the same bytes on every run for a given seed; each 32-bit output of the generator is cut
// down to one char.
std::string RandomBytes(size_t size, unsigned seed)
{
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char& byte : bytes)
        byte = static_cast<char>(generator());
    return bytes;
}

// Twenty 320 x 240 MJPEG frames at 10 fps. The parent folder is created first because the owner's
// Video folder need not exist yet. The writer finishes the file when it goes out of scope at the
// end of the function.
void WriteVideo(const std::string& path)
{
    boost::filesystem::create_directories(boost::filesystem::path(path).parent_path());
    cv::VideoWriter writer(path, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 10, cv::Size(320, 240));
    for (int i = 0; i < 20; ++i)
        writer.write(cv::Mat(240, 320, CV_8UC3, cv::Scalar(20 * i, 80, 160)));
}

// Guest(3), for example, is "Guest3" with MAC "02:00:00:00:06:13". The single appended digit keeps
// the MAC in form only while i is below 10.
TestDevice Guest(int i)
{
    return TestDevice{"Guest" + std::to_string(i), "02:00:00:00:06:1" + std::to_string(i), 1};
}

class ThumbnailWorker : public ::testing::Test {
protected:
    // Starts the service, with the module that fails on purpose in place of the real one when faulty.
    void Start(bool faulty = false)
    {
        // The copy has to be in place before the service starts, so that the service loads it
        // under the real module's file name. KORVEL_FAULTY_MODULE joins the adjacent literal, so
        // it must expand to a string literal. A nonzero status from std::system means the copy
        // failed.
        if (faulty) {
            const std::string copy =
                "cp '" KORVEL_FAULTY_MODULE "' '" + m_service.BinDir() + "/" + kThumbnailModuleFile + "'";
            ASSERT_EQ(std::system(copy.c_str()), 0);
        }
        m_port = FreeLoopbackPort();
        std::vector<TestDevice> devices = {kOwner, kViewer};
        for (int i = 0; i < kGuests; ++i)
            devices.push_back(Guest(i));
        ASSERT_TRUE(server_testing::StartSyncService(m_service, SyncServiceConfig(m_port, FreeLoopbackPort(), devices)));
        // The viewer connection is opened only once the service is up. Every test that does not
        // open clients of its own sends its requests through it.
        ASSERT_TRUE(m_client.OpenAuthorised(m_port, 0, kViewer));
    }

    std::string Stored(const std::string& relative) const
    {
        return Storage(m_service) + "/" + kOwner.name + "/" + relative;
    }

    // The status of a square thumbnail request, waiting up to timeoutMs; the bytes on 0.
    int Fetch(SyncTestClient& client, const std::string& name, int type, std::string& bytes, int timeoutMs = 10000)
    {
        // Cleared first, so bytes is empty whenever the status is not 0 or no packetsize came with
        // the reply.
        bytes.clear();
        WireMessage reply;
        // A failed send, or no reply within timeoutMs, gives -1, which can never be confused with
        // a status the service sends.
        if (!client.Send(1502, FileRequestBody(kOwner.mac, name, type, 0, 0)) ||
            !client.ReceiveReply(reply, timeoutMs))
            return -1;
        const int status = StatusOf(reply.body);
        const std::string size = AttributeOf(reply.body, "TransferInfo", "packetsize");
        // On 0 the thumbnail follows the reply as raw bytes of the length given in packetsize.
        // Reading them here keeps the connection in step for its next request.
        if (status == 0 && !size.empty())
            bytes = ReceiveRaw(client.Fd(), std::stoull(size));
        return status;
    }

    // Waits up to 5000 for a child of the service running the worker file. The tests take a pid of
    // 0 or less to mean that none was found.
    pid_t Worker() const { return WaitForChild(m_service.Pid(), kThumbnailWorkerFile, 5000); }

    ServiceProcess m_service;
    SyncTestClient m_client;
    int m_port = 0;
};

} // namespace

TEST_F(ThumbnailWorker, ConcurrentConnectionsGetThumbnailsOfRealFilesAnd5000ForDamagedOnes)
{
    Start();
    enum Expected { eThumbnail, eNone, eEither };
    struct Case {
        std::string name;
        int type;
        Expected expected;
    };
    // A damaged JPEG may still decode, to something.
    std::vector<Case> cases = {{"real.jpg", 1, eThumbnail}, {"real.png", 2, eThumbnail}, {"real.avi", 4, eThumbnail},
                               {"random.jpg", 1, eNone},    {"damaged.jpg", 1, eEither}};
    WriteImage(Stored("Photo/real.jpg"), 640, 480, kBase);
    WriteImage(Stored("Screenshot/real.png"), 300, 500, kBase);
    WriteVideo(Stored("Video/real.avi"));
    WriteStored(Stored("Photo/random.jpg"), RandomBytes(50000, 1), kBase);
    // A real JPEG's header, its scan replaced by random bytes.
    WriteStored(Stored("Photo/damaged.jpg"), ReadWholeFile(Stored("Photo/real.jpg")).substr(0, 700) + RandomBytes(60000, 2),
                kBase);
    // Six random files of 200,000 bytes with seeds 10 to 15, distinct from the seeds used for
    // random.jpg and damaged.jpg.
    for (unsigned i = 0; i < 6; ++i) {
        cases.push_back({"random" + std::to_string(i) + ".mp4", 4, eNone});
        WriteStored(Stored("Video/" + cases.back().name), RandomBytes(200000, 10 + i), kBase);
    }

    const int kRounds = 5;
    std::atomic<int> wrong{0}, answered{0};
    std::vector<std::thread> threads;
    for (int c = 0; c < kGuests; ++c) {
        threads.emplace_back([&, c] {
            SyncTestClient client;
            const std::string source = "127.0.0." + std::to_string(10 + c);
            // A failed connection counts as one wrong answer. Its requests are then never made, so
            // answered also falls short of the total.
            if (!client.OpenAuthorised(m_port, 0, Guest(c), "0000", source.c_str())) {
                ++wrong;
                return;
            }
            for (int round = 0; round < kRounds; ++round) {
                for (size_t i = 0; i < cases.size(); ++i) {
                    // Each guest starts at its own case. With 11 cases, guest 2 asks for cases[2],
                    // then cases[3], and wraps around to cases[1] last, so different files are in
                    // flight at once.
                    const Case& one = cases[(i + c) % cases.size()];
                    std::string bytes;
                    const int status = Fetch(client, one.name, one.type, bytes, 30000);
                    const bool thumbnail = status == 0 && DecodedSize(bytes) == cv::Size(200, 200);
                    // eEither accepts either a 200 x 200 thumbnail or 5000, but nothing else, such
                    // as -1 or a thumbnail of another size.
                    const bool right = one.expected == eThumbnail ? thumbnail
                                       : one.expected == eNone    ? status == 5000
                                                                  : thumbnail || status == 5000;
                    wrong += right ? 0 : 1;
                    ++answered;
                }
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(wrong, 0);
    // With 6 guests, 5 rounds and 11 cases this is 330 answers.
    EXPECT_EQ(answered, kGuests * kRounds * static_cast<int>(cases.size()));
    ASSERT_TRUE(ProcessRuns(m_service.Pid())) << m_service.ReadLog();
    std::string bytes;
    EXPECT_EQ(Fetch(m_client, "real.jpg", 1, bytes), 0);
}

TEST_F(ThumbnailWorker, RunsWithoutRootOnTheFileItIsHanded)
{
    Start();
    // Only root may open the photo by its name; the worker gets it open.
    WriteImage(Stored("Photo/p.jpg"), 640, 480, kBase);
    // The file mode 0600 and the folder mode 0700 leave the photo to its owner alone. A thumbnail
    // still comes back, while the worker's user IDs are checked to be nonzero below.
    ASSERT_EQ(chmod(Stored("Photo/p.jpg").c_str(), 0600), 0);
    ASSERT_EQ(chmod(Stored("Photo").c_str(), 0700), 0);
    std::string bytes;
    ASSERT_EQ(Fetch(m_client, "p.jpg", 1, bytes), 0);
    EXPECT_EQ(DecodedSize(bytes), cv::Size(200, 200));
    const pid_t worker = Worker();
    ASSERT_GT(worker, 0);
    // All four user IDs reported for the worker must be nonzero, not just one of them.
    const std::vector<long> uids = ProcessUids(worker);
    ASSERT_EQ(uids.size(), 4u);
    for (long uid : uids)
        EXPECT_NE(uid, 0);
}

TEST_F(ThumbnailWorker, AWorkerThatCrashesOrTakesTooMuchMemoryCostsItsThumbnailAndTheNextStartsAnother)
{
    // With the faulty module, a file's content picks what the worker does: "a video" comes back
    // unchanged as the thumbnail, while "crash" and "hog" make the worker fail.
    Start(true);
    WriteStored(Stored("Video/good.mp4"), "a video", kBase);
    WriteStored(Stored("Video/crash.mp4"), "crash", kBase);
    WriteStored(Stored("Video/hog.mp4"), "hog", kBase);
    std::string bytes;
    ASSERT_EQ(Fetch(m_client, "good.mp4", 4, bytes), 0);
    EXPECT_EQ(bytes, "a video");
    // A second crash after the hog shows that a replacement worker can itself be replaced.
    for (const char* fault : {"crash.mp4", "hog.mp4", "crash.mp4"}) {
        SCOPED_TRACE(fault);
        // The pid taken before the fault must be gone after the 5000, and the next good request
        // must be served by a different pid.
        const pid_t before = Worker();
        EXPECT_EQ(Fetch(m_client, fault, 4, bytes), 5000);
        EXPECT_TRUE(WaitUntilGone(before, 5000));
        EXPECT_EQ(Fetch(m_client, "good.mp4", 4, bytes), 0);
        EXPECT_EQ(bytes, "a video");
        EXPECT_NE(Worker(), before);
    }
    EXPECT_NE(m_service.ReadLog().find("The thumbnail worker ended before it answered"), std::string::npos);
}

TEST_F(ThumbnailWorker, AWorkerKilledWhileItWaitsIsReplacedWithoutAFailure)
{
    Start();
    WriteImage(Stored("Photo/p.jpg"), 640, 480, kBase);
    std::string bytes;
    // The worker is signalled while it sits idle between requests. The next request must still get
    // 0, not 5000, from a new worker.
    for (int signal : {SIGKILL, SIGSEGV}) {
        SCOPED_TRACE(signal);
        ASSERT_EQ(Fetch(m_client, "p.jpg", 1, bytes), 0);
        const pid_t worker = Worker();
        ASSERT_GT(worker, 0);
        ASSERT_EQ(kill(worker, signal), 0);
        ASSERT_TRUE(WaitUntilGone(worker, 5000));
        EXPECT_EQ(Fetch(m_client, "p.jpg", 1, bytes), 0);
        EXPECT_EQ(DecodedSize(bytes), cv::Size(200, 200));
        EXPECT_NE(Worker(), worker);
    }
}

TEST_F(ThumbnailWorker, AHungWorkerIsEndedAtTheTimeLimitWhileOtherConnectionsGetTheirs)
{
    Start(true);
    WriteStored(Stored("Video/hang.mp4"), "hang", kBase);
    WriteStored(Stored("Video/good.mp4"), "a video", kBase);
    const auto start = std::chrono::steady_clock::now();
    // Only sent; the reply is collected after the other connection has been served, while this
    // worker hangs.
    ASSERT_TRUE(m_client.Send(1502, FileRequestBody(kOwner.mac, "hang.mp4", 4, 0, 0)));
    const pid_t hung = Worker();
    ASSERT_GT(hung, 0);

    // Meanwhile another connection is served by another worker.
    std::string bytes;
    // Only checked with more than one hardware thread. The holder test counts workers as min(4,
    // max(1, threads)), which is one on such a machine, and that one is hung.
    if (std::thread::hardware_concurrency() > 1) {
        SyncTestClient other;
        ASSERT_TRUE(other.OpenAuthorised(m_port, 0, Guest(0)));
        EXPECT_EQ(Fetch(other, "good.mp4", 4, bytes), 0);
        EXPECT_EQ(bytes, "a video");
        EXPECT_TRUE(ProcessRuns(hung));
    }

    WireMessage reply;
    ASSERT_TRUE(m_client.ReceiveReply(reply, static_cast<int>(kTimeLimit.count()) + kMarginMs));
    EXPECT_EQ(StatusOf(reply.body), 5000);
    // The 500 ms allowance accepts timer rounding, but not a worker ended well before its limit.
    EXPECT_GE(std::chrono::steady_clock::now() - start, kTimeLimit - std::chrono::milliseconds(500));
    EXPECT_TRUE(WaitUntilGone(hung, 5000));
    EXPECT_NE(m_service.ReadLog().find("The thumbnail worker did not answer within " +
                                       std::to_string(kTimeLimit.count()) + " ms and was ended"),
              std::string::npos);
    EXPECT_EQ(Fetch(m_client, "good.mp4", 4, bytes), 0);
}

TEST_F(ThumbnailWorker, ARequestThatWaitedTenSecondsWhileOtherDevicesHoldEveryWorkerIsRefused)
{
    Start(true);
    WriteStored(Stored("Video/hang.mp4"), "hang", kBase);
    WriteStored(Stored("Video/good.mp4"), "a video", kBase);
    // Each worker held by a device of its own, from an address of its own.
    const size_t workers = std::min(4u, std::max(1u, std::thread::hardware_concurrency()));
    std::vector<std::unique_ptr<SyncTestClient>> holders;
    for (size_t i = 0; i < workers; ++i) {
        holders.emplace_back(new SyncTestClient);
        const std::string source = "127.0.0." + std::to_string(30 + i);
        ASSERT_TRUE(holders.back()->OpenAuthorised(m_port, 0, Guest(static_cast<int>(i)), "0000", source.c_str()));
        // Holders send and never read here, so each one keeps its worker busy with hang.mp4.
        ASSERT_TRUE(holders.back()->Send(1502, FileRequestBody(kOwner.mac, "hang.mp4", 4, 0, 0)));
    }
    // Polls every 50 ms for up to 10 s until one worker child exists per holder.
    for (int waited = 0; waited < 10000 && ChildProcesses(m_service.Pid(), kThumbnailWorkerFile).size() < workers;
         waited += 50)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(ChildProcesses(m_service.Pid(), kThumbnailWorkerFile).size(), workers);

    const auto start = std::chrono::steady_clock::now();
    std::string bytes;
    // The viewer's good request must wait for a free worker and be refused after about 10 s. The
    // 9500 ms lower bound allows 500 ms of timing slack, and the 25000 ms timeout leaves room past
    // the refusal.
    EXPECT_EQ(Fetch(m_client, "good.mp4", 4, bytes, 25000), 5000);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(9500));
    EXPECT_LT(waited, std::chrono::seconds(20));
    const std::string refusal = "A thumbnail request waited 10 s for a thumbnail worker and was refused";
    const std::string log = m_service.ReadLog();
    EXPECT_NE(log.find(refusal), std::string::npos) << log;
    // find equal to rfind means the refusal was logged exactly once, only for the viewer's
    // request.
    EXPECT_EQ(log.find(refusal), log.rfind(refusal));

    for (const auto& holder : holders) {
        WireMessage reply;
        // Each holder gets 5000 once its worker reaches the time limit, so the workers are free
        // again afterwards.
        ASSERT_TRUE(holder->ReceiveReply(reply, static_cast<int>(kTimeLimit.count()) + kMarginMs));
        EXPECT_EQ(StatusOf(reply.body), 5000);
    }
    // The viewer's connection has been silent too long by now; a holder's has not.
    EXPECT_EQ(Fetch(*holders[0], "good.mp4", 4, bytes), 0);
    EXPECT_EQ(bytes, "a video");
}

TEST_F(ThumbnailWorker, AWorkerSpendingCpuOnAPictureIsEndedAtItsCpuBoundLongBeforeTheTimeLimit)
{
    Start(true);
    // A PNG header of 100 x 100 pixels, then what makes the faulty module spin.
    const std::string png = std::string("\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR\0\0\0\x64\0\0\0\x64\x08\x02\0\0\0", 29);
    WriteStored(Stored("Photo/spin.png"), png + std::string(4, '\0') + "spin", kBase);
    WriteStored(Stored("Video/good.mp4"), "a video", kBase);
    const auto start = std::chrono::steady_clock::now();
    std::string bytes;
    // The timeout covers the full time limit plus the margin, so an answer only at the time limit
    // would still arrive and then fail the check below.
    EXPECT_EQ(Fetch(m_client, "spin.png", 1, bytes, static_cast<int>(kTimeLimit.count()) + kMarginMs), 5000);
    const auto waited = std::chrono::steady_clock::now() - start;
    std::cout << "spinning picture answered after " << std::chrono::duration<double>(waited).count() << " s"
              << std::endl;
    EXPECT_LT(waited, kTimeLimit);
    const std::string log = m_service.ReadLog();
    EXPECT_NE(log.find("The thumbnail worker ended before it answered"), std::string::npos) << log;
    // The worker must be ended for its CPU use, not for running out of wall-clock time, so the log
    // may not hold the time-limit message.
    EXPECT_EQ(log.find("did not answer within"), std::string::npos) << log;
    EXPECT_EQ(Fetch(m_client, "good.mp4", 4, bytes), 0);
    EXPECT_EQ(bytes, "a video");
}
