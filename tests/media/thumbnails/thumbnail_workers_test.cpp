// The thumbnail workers of a process: a worker runs without root, leaves by itself once it has
// waited for its idle time, and the next thumbnail then starts another.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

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
