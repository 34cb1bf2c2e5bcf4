// The real korvelsyncd sends stored files whole or from a resume offset, and square and
// screen-sized thumbnails of photos and videos, to a browsing device over loopback.
#include <gtest/gtest.h>

#include <memory>

#include <opencv2/videoio.hpp>

#include "common/PatternBytes.h"
#include "common/ServiceProcess.h"
#include "common/SyncTestClient.h"
#include "support/BrowseWire.h"
#include "support/SharedService.h"

using namespace testing_support;
using namespace browse_test;

namespace {

const TestDevice kViewer{"Viewer", "02:00:00:00:03:01", 1};
const TestDevice kOwner{"Owner", "02:00:00:00:03:02", 1};
const std::time_t kBase = 1709288430;

// One service is started for the whole suite by the static SetUpTestSuite, and every test talks to
// it through its own client.
class BrowseFetch : public server_testing::SharedSyncService {
protected:
    static void SetUpTestSuite()
    {
        StartService([](int port) { return SyncServiceConfig(port, FreeLoopbackPort(), {kViewer, kOwner}); });
    }

    // Type 0 is the connection the concurrent test calls kBrowse; a failure here ends the test
    // before its body runs.
    void SetUp() override { ASSERT_TRUE(m_Client.OpenAuthorised(s_port, 0, kViewer)); }

    // Stored("Video/big.mp4") gives <storage>/Owner/Video/big.mp4: each device's files lie in a
    // folder named after the device.
    static std::string Stored(const std::string& relative)
    {
        return Storage(*s_service) + "/" + kOwner.name + "/" + relative;
    }

    // A thumbnail of the owner's file: its decoded size, after its bytes matched the announcement.
    cv::Size Thumbnail(const std::string& path, int type, int scale)
    {
        std::string bytes;
        // A failed fetch yields (-1, -1), which no expected size equals.
        if (!FetchFile(m_Client, FileRequestBody(kOwner.mac, path, type, 0, scale), bytes))
            return cv::Size(-1, -1);
        // For a thumbnail the announced hash is that of the bytes sent, while a whole-file fetch
        // announces the stored file's hash even from an offset.
        EXPECT_EQ(AttributeOf(m_Client.last.body, "TransferInfo", "hash"), Sha256Hex(bytes));
        return DecodedSize(bytes);
    }

    SyncTestClient m_Client;
};

} // namespace

TEST_F(BrowseFetch, WholeFileAndResumeOffsetCarryTheHashOfTheWholeFile)
{
    // 5242897 bytes, so the resume from byte 3000000 below leaves 2242897.
    const std::string content = testing_support::PatternBytes(5 * 1024 * 1024 + 17, 5);
    WriteStored(Stored("Video/big.mp4"), content, kBase);

    std::string bytes;
    // The file is stored under Video but asked for as DCIM/big.mp4 and later as plain big.mp4, and
    // both find it; scale 2 asks for the file itself.
    ASSERT_TRUE(FetchFile(m_Client, FileRequestBody(kOwner.mac, "DCIM/big.mp4", 4, 0, 2), bytes));
    EXPECT_EQ(AttributeOf(m_Client.last.body, "TransferInfo", "hash"), Sha256Hex(content));
    EXPECT_EQ(Sha256Hex(bytes), Sha256Hex(content));

    ASSERT_TRUE(FetchFile(m_Client, FileRequestBody(kOwner.mac, "big.mp4", 4, 3000000, 2), bytes));
    // packetsize counts only the bytes from the offset on, 2242897 here, while the hash stays that
    // of the whole file.
    EXPECT_EQ(AttributeOf(m_Client.last.body, "TransferInfo", "packetsize"), std::to_string(content.size() - 3000000));
    EXPECT_EQ(AttributeOf(m_Client.last.body, "TransferInfo", "hash"), Sha256Hex(content));
    EXPECT_TRUE(bytes == content.substr(3000000));

    // An offset beyond the end, and a file that is not there, are refused; the connection stays.
    EXPECT_EQ(m_Client.Request(1502, FileRequestBody(kOwner.mac, "big.mp4", 4, content.size() + 1, 2)), 1010);
    EXPECT_EQ(m_Client.Request(1502, FileRequestBody(kOwner.mac, "absent.mp4", 4, 0, 2)), 1011);
    // A path climbing out of the owner's folder gets the same answer as a file that is absent.
    EXPECT_EQ(m_Client.Request(1502, FileRequestBody(kOwner.mac, "../Viewer/x.mp4", 4, 0, 2)), 1011);
    // Without FileScaleType the file itself is sent.
    ASSERT_EQ(m_Client.Request(1502, std::string(kXmlHead) + "<Root><FileExt ownermac=\"" + kOwner.mac +
                                         "\" relativepath=\"big.mp4\" filetype=\"4\" lastreceivedbyte=\"" +
                                         std::to_string(content.size() - 3) + "\"/></Root>"),
              0);
    // lastreceivedbyte is the size minus 3, so exactly the last three bytes follow the reply on
    // the socket.
    EXPECT_TRUE(ReceiveRaw(m_Client.Fd(), 3) == content.substr(content.size() - 3));
}

TEST_F(BrowseFetch, PhotoThumbnailsAreSquareOrFitTheScreen)
{
    WriteImage(Stored("Photo/landscape.jpg"), 800, 600, kBase);
    WriteImage(Stored("Photo/portrait.png"), 300, 900, kBase);
    // Scale 0 gives a 200 x 200 square whatever the picture's shape.
    EXPECT_EQ(Thumbnail("landscape.jpg", 1, 0), cv::Size(200, 200));
    // The screen of the viewer is 1080 x 1920: the longer side becomes 1920.
    EXPECT_EQ(Thumbnail("landscape.jpg", 1, 1), cv::Size(1920, 1440));
    // The longer side 900 becomes 1920, a factor of about 2.13, so 300 becomes 640: pictures are
    // enlarged as well as shrunk.
    EXPECT_EQ(Thumbnail("portrait.png", 1, 1), cv::Size(640, 1920));
    EXPECT_EQ(Thumbnail("portrait.png", 1, 0), cv::Size(200, 200));
    // 540 x 960 is exactly half the screen, so both sides double.
    WriteImage(Stored("Screenshot/screen.png"), 540, 960, kBase);
    EXPECT_EQ(Thumbnail("screen.png", 2, 0), cv::Size(200, 200));
    EXPECT_EQ(Thumbnail("screen.png", 2, 1), cv::Size(1080, 1920));
}

TEST_F(BrowseFetch, VideoThumbnailComesFromAFrame)
{
    const std::string path = Stored("Video/clip.avi");
    boost::filesystem::create_directories(boost::filesystem::path(path).parent_path());
    {
        // The writer's scope ends before the fetch, so the 20-frame MJPG file is complete when the
        // service reads it.
        cv::VideoWriter writer(path, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 10, cv::Size(320, 240));
        ASSERT_TRUE(writer.isOpened());
        cv::RNG rng(3);
        for (int i = 0; i < 20; ++i) {
            cv::Mat frame(240, 320, CV_8UC3, cv::Scalar(200, 10, 10));
            if (i == 4)
                rng.fill(frame, cv::RNG::UNIFORM, 0, 256);
            writer.write(frame);
        }
    }
    EXPECT_EQ(Thumbnail("clip.avi", 4, 0), cv::Size(200, 200));
    // 320 x 240 has the 4:3 shape of the 800 x 600 photo, so it scales by 6 to 1920 x 1440.
    EXPECT_EQ(Thumbnail("clip.avi", 4, 1), cv::Size(1920, 1440));
}

TEST_F(BrowseFetch, PicturesWithoutAThumbnailAreAnsweredAndTheConnectionStays)
{
    WriteStored(Stored("Photo/broken.jpg"), std::string("\xff\xd8\xff\xe0", 4) + "no picture here", kBase);
    WriteStored(Stored("Video/broken.mp4"), "no video here", kBase);
    WriteStored(Stored("Custom/notes.txt"), "text", kBase);
    EXPECT_EQ(m_Client.Request(1502, FileRequestBody(kOwner.mac, "broken.jpg", 1, 0, 0)), 5000);
    EXPECT_EQ(m_Client.Request(1502, FileRequestBody(kOwner.mac, "broken.mp4", 4, 0, 1)), 5000);
    // All three are answered with status 5000 instead of a closed connection, and the listing
    // after them on the same connection still succeeds.
    EXPECT_EQ(m_Client.Request(1502, FileRequestBody(kOwner.mac, "notes.txt", 64, 0, 0)), 5000);
    EXPECT_EQ(m_Client.Request(1501, ListRequestBody(kOwner.mac, 1)), 0);
}

TEST_F(BrowseFetch, AFileListedInASubFolderIsFetchedByItsListedPath)
{
    WriteStored(Stored("Screenshot/2024/trip/shot.png"), "in the sub-folder", kBase + 100);
    WriteStored(Stored("Screenshot/shot.png"), "in the type folder", kBase);
    ASSERT_EQ(m_Client.Request(1501, ListRequestBody(kOwner.mac, 2)), 0);
    // Entries are keyed as MAC, a space and the path below the type folder.
    const std::map<std::string, ListedEntry> listed = ByOwnerAndPath(ListedEntries(m_Client.last.body));
    ASSERT_EQ(listed.count(kOwner.mac + " 2024/trip/shot.png"), 1u);
    ASSERT_EQ(listed.count(kOwner.mac + " shot.png"), 1u);

    std::string bytes;
    ASSERT_TRUE(FetchFile(m_Client, FileRequestBody(kOwner.mac, "2024/trip/shot.png", 2, 0, 2), bytes));
    EXPECT_EQ(bytes, "in the sub-folder");
    EXPECT_EQ(AttributeOf(m_Client.last.body, "TransferInfo", "hash"),
              listed.at(kOwner.mac + " 2024/trip/shot.png").hash);
    // The bare name picks the file directly in Screenshot, not the newer one of the same name
    // below it.
    ASSERT_TRUE(FetchFile(m_Client, FileRequestBody(kOwner.mac, "shot.png", 2, 0, 2), bytes));
    EXPECT_EQ(bytes, "in the type folder");
}
