// The real korvelsyncd never maps OpenCV: its thumbnail worker loads the thumbnail module at the
// first thumbnail, and the service keeps serving when the module is missing or does not load.
#include <gtest/gtest.h>

#include <csignal>
#include <string>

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

const TestDevice kViewer{"Viewer", "02:00:00:00:05:01", 1};
const std::time_t kBase = 1709288430;
// The start of the log line expected when the module cannot load; the cause follows it.
const char kNoModule[] = "No thumbnails: the thumbnail module cannot be loaded: ";

// /proc/<pid>/maps lists the files mapped into that process, which is how the tests see which
// libraries it has loaded.
std::string Maps(pid_t pid) { return ReadWholeFile("/proc/" + std::to_string(pid) + "/maps"); }

std::string Maps(const ServiceProcess& service) { return Maps(service.Pid()); }

size_t Occurrences(const std::string& text, const std::string& part)
{
    size_t count = 0;
    // The search resumes after each match, so overlapping occurrences are not counted.
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

// Each test starts its own service, since the checks concern what a fresh process maps.
class ThumbnailModule : public ::testing::Test {
protected:
    void Start()
    {
        const int port = FreeLoopbackPort();
        ASSERT_TRUE(server_testing::StartSyncService(m_service, SyncServiceConfig(port, FreeLoopbackPort(), {kViewer})));
        ASSERT_TRUE(m_client.OpenAuthorised(port, 0, kViewer));
        // A 640 by 480 image is written into the device's Photo folder after the client is
        // authorised.
        WriteImage(Storage(m_service) + "/" + kViewer.name + "/Photo/p.jpg", 640, 480, kBase);
    }

    ServiceProcess m_service;
    SyncTestClient m_client;
};

} // namespace

TEST_F(ThumbnailModule, OpenCvIsMappedInTheWorkerStartedAtTheFirstThumbnailOnly)
{
    Start();
    // No worker process exists before the first thumbnail is requested.
    EXPECT_TRUE(ChildProcesses(m_service.Pid(), kThumbnailWorkerFile).empty());
    for (int scale : {0, 1}) {
        std::string bytes;
        ASSERT_TRUE(FetchFile(m_client, FileRequestBody(kViewer.mac, "p.jpg", 1, 0, scale), bytes)) << scale;
        // From the 640x480 photo, scale 0 gives a 200x200 thumbnail and scale 1 a 1920x1440 image,
        // keeping 4:3.
        EXPECT_EQ(DecodedSize(bytes), scale == 0 ? cv::Size(200, 200) : cv::Size(1920, 1440));
    }
    const std::string service = Maps(m_service);
    // The service itself maps neither the module nor any OpenCV library; only the single worker
    // does, and it loads the module from the service's bin folder.
    EXPECT_EQ(service.find(kThumbnailModuleFile), std::string::npos);
    EXPECT_EQ(service.find("opencv"), std::string::npos);
    const std::vector<pid_t> workers = ChildProcesses(m_service.Pid(), kThumbnailWorkerFile);
    ASSERT_EQ(workers.size(), 1u);
    const std::string worker = Maps(workers[0]);
    EXPECT_NE(worker.find(m_service.BinDir() + "/" + kThumbnailModuleFile), std::string::npos);
    EXPECT_NE(worker.find("opencv"), std::string::npos);
    EXPECT_EQ(m_service.ReadLog().find(kNoModule), std::string::npos);
}

TEST_F(ThumbnailModule, WithoutALoadableModuleThumbnailsAreRefusedOnceLoggedAndFilesStillServed)
{
    struct Case {
        const char* name;
        // The module's file is replaced by this text; removed when null.
        const char* replacement;
    };
    const Case cases[] = {{"missing", nullptr}, {"not a shared object", "this is no module"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ServiceProcess service;
        // The module is removed from the bin folder before start; in the second case a text file
        // takes its name.
        std::remove((service.BinDir() + "/" + kThumbnailModuleFile).c_str());
        if (c.replacement)
            service.WriteBinFile(kThumbnailModuleFile, c.replacement);
        const int port = FreeLoopbackPort();
        ASSERT_TRUE(server_testing::StartSyncService(service, SyncServiceConfig(port, FreeLoopbackPort(), {kViewer})));
        SyncTestClient client;
        ASSERT_TRUE(client.OpenAuthorised(port, 0, kViewer));
        const std::string photo = Storage(service) + "/" + kViewer.name + "/Photo/p.jpg";
        WriteImage(photo, 640, 480, kBase);

        // Scales 0, 1 and 0 again are each refused with 5000; the repeat lets the log check below
        // prove the failure is logged only once.
        for (int scale : {0, 1, 0})
            EXPECT_EQ(client.Request(1502, FileRequestBody(kViewer.mac, "p.jpg", 1, 0, scale)), 5000) << scale;
        std::string bytes;
        // Scale 2 returns the stored file unchanged, so files are still served without the module.
        ASSERT_TRUE(FetchFile(client, FileRequestBody(kViewer.mac, "p.jpg", 1, 0, 2), bytes));
        EXPECT_EQ(bytes, ReadWholeFile(photo));
        // Signal 0 only checks that the process still exists.
        EXPECT_EQ(kill(service.Pid(), 0), 0);

        const std::string log = service.ReadLog();
        EXPECT_EQ(Occurrences(log, kNoModule), 1u) << log;
        const size_t cause = log.find(kNoModule);
        ASSERT_NE(cause, std::string::npos);
        // The module's file name appears after the start of that log line.
        EXPECT_NE(log.find(kThumbnailModuleFile, cause), std::string::npos) << log;
        // The service still maps no OpenCV library.
        EXPECT_EQ(Maps(service).find("opencv"), std::string::npos);
    }
}
