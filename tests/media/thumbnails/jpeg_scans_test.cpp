// The scans of a JPEG are counted from its markers without decoding it: a progressive file's
// every scan, past stuffed bytes and restart markers in its data, up to one over the bound; a
// sequential file of one scan is one; and what the counts make of a request's cost.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "common/ManyScanJpeg.h"
#include "media/thumbnails/JpegMarkers.h"
#include "media/thumbnails/ThumbnailWorkers.h"
#include "support/WalkBytes.h"

namespace {

using media_test::WalkBytes;

std::string Encoded(const cv::Mat& picture, const std::vector<int>& params)
{
    std::vector<uchar> bytes;
    cv::imencode(".jpg", picture, bytes, params);
    return std::string(bytes.begin(), bytes.end());
}

// Noise, whose entropy-coded data holds stuffed 0xFF bytes.
cv::Mat Noise()
{
    cv::Mat picture(96, 128, CV_8UC3);
    cv::randu(picture, 0, 255);
    return picture;
}

} // namespace

TEST(JpegScans, AreCountedUpToOneOverTheBound)
{
    struct Case {
        const char* name;
        std::string bytes;
        JpegWalk walk;
        int scans;
    };
    const std::string progressive = Encoded(Noise(), {cv::IMWRITE_JPEG_PROGRESSIVE, 1});
    const Case cases[] = {
        {"two scans", testing_support::ManyScanJpeg(64, 48, 2), JpegWalk::eRead, 2},
        {"at the bound", testing_support::ManyScanJpeg(64, 48, kMaxJpegScans), JpegWalk::eRead, kMaxJpegScans},
        {"one over", testing_support::ManyScanJpeg(64, 48, kMaxJpegScans + 1), JpegWalk::eRead, kMaxJpegScans + 1},
        {"2,000", testing_support::ManyScanJpeg(64, 48, 2000), JpegWalk::eRead, kMaxJpegScans + 1},
        {"libjpeg's progression", progressive, JpegWalk::eRead, 10},
        {"with restart markers",
         Encoded(Noise(), {cv::IMWRITE_JPEG_PROGRESSIVE, 1, cv::IMWRITE_JPEG_RST_INTERVAL, 1}), JpegWalk::eRead, 10},
        {"grey", Encoded(cv::Mat(64, 64, CV_8UC1, cv::Scalar(90)), {cv::IMWRITE_JPEG_PROGRESSIVE, 1}), JpegWalk::eRead,
         6},
        {"sequential", Encoded(Noise(), {}), JpegWalk::eRead, 1},
        {"cut in its first scan", progressive.substr(0, progressive.find("\xFF\xDA") + 40), JpegWalk::eRead, 1},
        {"cut before its first scan", progressive.substr(0, progressive.find("\xFF\xDA")), JpegWalk::eRefused, 0},
        {"no JPEG", std::string("\x89PNG\r\n\x1A\n", 8) + std::string(100, 'x'), JpegWalk::eNotJpeg, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JpegLayout layout;
        EXPECT_EQ(WalkBytes(c.bytes, kMaxJpegScans, layout), c.walk);
        EXPECT_EQ(layout.scans, c.scans);
    }
}

TEST(JpegScans, TheFileOfManyScansIsOneADecoderReads)
{
    const std::string bytes = testing_support::ManyScanJpeg(64, 48, 300);
    const cv::Mat picture = cv::imdecode(std::vector<uchar>(bytes.begin(), bytes.end()), cv::IMREAD_COLOR);
    ASSERT_EQ(picture.size(), cv::Size(64, 48));
    EXPECT_EQ(cv::mean(picture)[0], 128);
}

TEST(ThumbnailCost, SmallPicturesInFewScansAreLight)
{
    struct Case {
        bool video;
        std::int64_t pixels;
        int scans;
        ThumbnailCost cost;
    };
    const Case cases[] = {
        {false, 640 * 480, 1, ThumbnailCost::eLight},
        {false, kLightPixels, kLightScans, ThumbnailCost::eLight},
        {false, kLightPixels + 1, 1, ThumbnailCost::eHeavy},
        {false, 640 * 480, kLightScans + 1, ThumbnailCost::eHeavy},
        {true, 0, 1, ThumbnailCost::eHeavy},
        {true, 640 * 480, 1, ThumbnailCost::eHeavy},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.pixels) + " pixels, " + std::to_string(c.scans) + " scans");
        EXPECT_EQ(ThumbnailCostOf(c.video, c.pixels, c.scans), c.cost);
    }
}
