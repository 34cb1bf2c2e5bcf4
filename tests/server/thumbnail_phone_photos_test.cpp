// The real korvelsyncd makes both thumbnails of the photos that phones take today, 108 and 200 MP
// JPEGs, baseline and progressive, in 4:2:0 and turned by their EXIF orientation, and of a
// 100 MP PNG of photo content, while every core of the machine is kept busy (it runs alone).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/BusyCpus.h"
#include "common/JoinedThreads.h"
#include "common/PhonePhoto.h"
#include "common/ServiceProcess.h"
#include "common/SyncTestClient.h"
#include "support/BrowseWire.h"
#include "support/SharedService.h"

using namespace testing_support;
using namespace browse_test;
using Clock = std::chrono::steady_clock;

namespace {

const TestDevice kOwner{"Owner", "02:00:00:00:08:01", 1};
const std::time_t kBase = 1709288430;
// Each request's answer, on a machine whose cores are all busy.
const int kReplyMs = 60000;
// The burners end by themselves after this, should the test not get to end them.
const int kBurnerSeconds = 300;

struct Picture {
    const char* name;
    int width, height;
    bool progressive;
    int orientation;
    // The screen fit on the test client's 1080 x 1920 display, upright.
    cv::Size fit;
};

// The PNG is the only one written without EXIF orientation (0).
const Picture kPictures[] = {
    {"108 baseline.jpg", 12000, 9000, false, 6, {1440, 1920}},
    {"108 progressive.jpg", 12000, 9000, true, 3, {1920, 1440}},
    {"200 baseline.jpg", 16320, 12240, false, 8, {1440, 1920}},
    {"200 progressive.jpg", 16320, 12240, true, 6, {1440, 1920}},
    {"100 MP.png", 10000, 10000, false, 0, {1920, 1920}},
};
constexpr int kPictureCount = sizeof(kPictures) / sizeof(kPictures[0]);
// As many as the service's workers for big pictures, so that no request waits for one.
constexpr int kViewers = 4;

TestDevice Viewer(int i)
{
    char mac[24];
    std::snprintf(mac, sizeof(mac), "02:00:00:00:08:%02X", 0x10 + i);
    return TestDevice{"Viewer" + std::to_string(i), mac, 1};
}

bool WritePicture(const std::string& path, const Picture& picture)
{
    return picture.orientation == 0
               ? WritePhotoPng(path, picture.width, picture.height)
               : WritePhonePhoto(path, picture.width, picture.height, picture.progressive, picture.orientation);
}

// The status of a thumbnail request of the owner's photo; decoded holds its size on 0.
int Fetch(SyncTestClient& client, const std::string& name, int scale, cv::Size& decoded)
{
    decoded = cv::Size();
    WireMessage reply;
    if (!client.Send(1502, FileRequestBody(kOwner.mac, name, 1, 0, scale)) || !client.ReceiveReply(reply, kReplyMs))
        return -1;
    const int status = StatusOf(reply.body);
    const std::string size = AttributeOf(reply.body, "TransferInfo", "packetsize");
    if (status == 0 && !size.empty())
        decoded = DecodedSize(ReceiveRaw(client.Fd(), std::stoull(size), kReplyMs));
    return status;
}

} // namespace

TEST(ThumbnailPhonePhotos, PhotosOf108And200MegapixelsAndA100MegapixelPngGetBothThumbnailsOnBusyCores)
{
    ServiceProcess service;
    const int port = FreeLoopbackPort();
    std::vector<TestDevice> devices = {kOwner};
    for (int i = 0; i < kViewers; ++i)
        devices.push_back(Viewer(i));
    ASSERT_TRUE(server_testing::StartSyncService(service, SyncServiceConfig(port, FreeLoopbackPort(), devices)));
    const std::string folder = Storage(service) + "/" + kOwner.name + "/Photo/";
    boost::filesystem::create_directories(folder);

    const auto made = Clock::now();
    bool written[kPictureCount] = {};
    {
        JoinedThreads writers;
        for (int i = 0; i < kPictureCount; ++i)
            writers.Start([&, i] { written[i] = WritePicture(folder + kPictures[i].name, kPictures[i]); });
    }
    for (int i = 0; i < kPictureCount; ++i)
        ASSERT_TRUE(written[i]) << kPictures[i].name;
    std::cout << "pictures written in " << std::chrono::duration<double>(Clock::now() - made).count() << " s"
              << std::endl;

    std::vector<std::unique_ptr<SyncTestClient>> clients;
    for (int i = 0; i < kViewers; ++i) {
        clients.emplace_back(new SyncTestClient);
        const std::string source = "127.0.0." + std::to_string(30 + i);
        ASSERT_TRUE(clients.back()->OpenAuthorised(port, 0, Viewer(i), "0000", source.c_str()));
    }

    // Each viewer asks for its pictures' squares and screen fits one after another, the viewers
    // all at once: no more requests at a time than the service has workers for big pictures.
    const BusyCpus busy(testing_support::UsableCpus(), kBurnerSeconds);
    int status[kPictureCount][2] = {};
    cv::Size decoded[kPictureCount][2];
    double seconds[kPictureCount] = {};
    {
        JoinedThreads viewers;
        for (int v = 0; v < kViewers; ++v) {
            viewers.Start([&, v] {
                for (int i = v; i < kPictureCount; i += kViewers) {
                    const auto asked = Clock::now();
                    for (int scale : {0, 1})
                        status[i][scale] = Fetch(*clients[v], kPictures[i].name, scale, decoded[i][scale]);
                    seconds[i] = std::chrono::duration<double>(Clock::now() - asked).count();
                }
            });
        }
    }
    for (int i = 0; i < kPictureCount; ++i) {
        SCOPED_TRACE(kPictures[i].name);
        std::cout << kPictures[i].name << ": both thumbnails in " << seconds[i] << " s on " << busy.Running()
                  << " busy processes" << std::endl;
        EXPECT_EQ(status[i][0], 0);
        EXPECT_EQ(decoded[i][0], cv::Size(200, 200));
        EXPECT_EQ(status[i][1], 0);
        EXPECT_EQ(decoded[i][1], kPictures[i].fit);
    }
    const std::string log = service.ReadLog();
    EXPECT_EQ(log.find("The thumbnail worker"), std::string::npos) << log;
}
