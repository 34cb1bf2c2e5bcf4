/*
 * Tests how thumbnails are made and how picture headers are read, checking each result against
 * what OpenCV decodes from the same file. A CMSThumbnail is built from a file path, a media type,
 * a scale and the fixture's CSyncDevice, whose display size drives the fit-to-display scale.
 * Create() fills m_Data with the encoded thumbnail and m_strExtension with its format, or returns
 * false and leaves m_Data empty. The ThumbnailTest fixture owns a temporary directory for input
 * files and the device, so each test sets the display before it builds a job. Helpers write
 * pictures, decode thumbnails and measure colour distance or spread.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <zlib.h>

#include "media/thumbnails/JpegMarkers.h"
#include "media/thumbnails/MSThumbnail.h"
#include "media/thumbnails/PictureHeader.h"
#include "media/devices/SyncDevice.h"
#include "media/thumbnails/module/ThumbnailCreator.h"
#include "support/ReadOnlyFile.h"
#include "support/TempDir.h"

namespace {

using media_test::ReadOnlyFile;
using media_test::TempDir;
using media_test::WriteFile;

// OpenCV keeps channels in BGR order, so (255, 0, 0) is blue and (0, 0, 255) is red.
const cv::Vec3b kBlue(255, 0, 0);
const cv::Vec3b kRed(0, 0, 255);

// A smooth picture with a few blocks, so that JPEG keeps it close and a crop shows.
cv::Mat Textured(int cols, int rows)
{
    // Four corner colours stretched by linear interpolation give a smooth gradient, which JPEG
    // keeps close to the original.
    const cv::Mat corners = (cv::Mat_<cv::Vec3b>(2, 2) << cv::Vec3b(0, 0, 128), cv::Vec3b(255, 0, 128),
                             cv::Vec3b(0, 255, 128), cv::Vec3b(255, 255, 0));
    cv::Mat picture;
    cv::resize(corners, picture, cv::Size(cols, rows), 0, 0, cv::INTER_LINEAR);
    // Three white blocks run down the diagonal at 1/5, 2/5 and 3/5 of each side. The +1 keeps
    // every block at least one pixel wide, so an 81 x 30 picture gets 11 x 4 blocks at (16, 6),
    // (32, 12) and (48, 18).
    for (int i = 1; i < 4; ++i)
        cv::rectangle(picture, cv::Rect(cols * i / 5, rows * i / 5, cols / 8 + 1, rows / 8 + 1),
                      cv::Scalar(255, 255, 255), cv::FILLED);
    return picture;
}

// Red bands where the centred square ends, blue inside it.
cv::Mat Banded(int cols, int rows)
{
    cv::Mat picture(rows, cols, CV_8UC3, cv::Scalar(kRed));
    const int side = std::min(cols, rows);
    // The blue square's side is the shorter side. For 600 x 450 it is 450, placed at x = 75, which
    // leaves red bands 75 wide on the left and right. A square picture has no red at all.
    picture(cv::Rect((cols - side) / 2, (rows - side) / 2, side, side)).setTo(cv::Scalar(kBlue));
    return picture;
}

// A JPEG with an APP1 segment in front of OpenCV's own encoding: EXIF orientation in the given
// byte order, after the segments first.
std::string JpegWithOrientation(const cv::Mat& picture, int orientation, bool bigEndian, const std::string& first = "")
{
    std::vector<uchar> encoded;
    cv::imencode(".jpg", picture, encoded, {cv::IMWRITE_JPEG_QUALITY, 95});
    // Writes the low 16 bits of v in the chosen byte order.
    auto u16 = [bigEndian](std::string& s, int v) {
        const char hi = static_cast<char>(v >> 8), lo = static_cast<char>(v & 0xFF);
        s += bigEndian ? std::string{hi, lo} : std::string{lo, hi};
    };
    // A 32-bit value is written as two 16-bit halves, high half first for big-endian. So 8 in
    // little-endian becomes 08 00 00 00.
    auto u32 = [&u16, bigEndian](std::string& s, int v) {
        u16(s, bigEndian ? v >> 16 : v & 0xFFFF);
        u16(s, bigEndian ? v & 0xFFFF : v >> 16);
    };
    // The TIFF header is the byte-order mark, 42, and offset 8. That offset points to the only
    // directory, placed right after the 8-byte header.
    std::string tiff = bigEndian ? "MM" : "II";
    u16(tiff, 42);
    u32(tiff, 8);      // IFD0 offset
    u16(tiff, 1);      // entries
    u16(tiff, 0x0112); // orientation
    u16(tiff, 3);      // SHORT
    u32(tiff, 1);      // count
    u16(tiff, orientation);
    // The 2-byte SHORT value is padded to fill the 4-byte value field. The four zero bytes after
    // it are the offset of the next directory, and 0 means there is none.
    u16(tiff, 0);
    tiff += std::string(4, '\0');
    auto segment = [](const std::string& payload) {
        // A segment's length counts its own two length bytes but not the marker, so the payload
        // gets 2 added.
        const size_t length = payload.size() + 2;
        return std::string{'\xFF', '\xE1', static_cast<char>(length >> 8), static_cast<char>(length & 0xFF)} +
               payload;
    };
    const std::string bytes(encoded.begin(), encoded.end());
    // The segments are inserted just after the 2-byte start marker. The given first segments and
    // then the EXIF segment therefore come before every segment OpenCV wrote.
    return bytes.substr(0, 2) + first + segment(std::string("Exif\0\0", 6) + tiff) + bytes.substr(2);
}

// The size the markers of the JPEG file give; false when the walk does not read it.
bool ReadJpegSize(const std::string& file, int& width, int& height)
{
    const ReadOnlyFile open(file);
    JpegLayout layout;
    // Any result other than eRead, whether refused or not a JPEG, returns false and leaves width
    // and height untouched.
    if (WalkJpeg(open.Fd(), 0, layout) != JpegWalk::eRead)
        return false;
    width = layout.width;
    height = layout.height;
    return true;
}

bool ReadPictureSize(const std::string& file, std::int64_t& width, std::int64_t& height)
{
    const ReadOnlyFile open(file);
    // The :: is needed because this function's own name hides the global one inside the anonymous
    // namespace. Without it the call would not reach the header reader.
    return ::ReadPictureSize(open.Fd(), width, height);
}

cv::Mat Decode(const std::vector<char>& data)
{
    // IMREAD_COLOR decodes to three BGR channels even for grey sources, so results compare
    // directly against the colour constants.
    return cv::imdecode(std::vector<uchar>(data.begin(), data.end()), cv::IMREAD_COLOR);
}

bool IsPng(const std::vector<char>& data)
{
    // True when there are more than 8 bytes and the first four start the PNG signature.
    return data.size() > 8 && std::string(data.begin(), data.begin() + 4) == "\x89PNG";
}

bool IsJpeg(const std::vector<char>& data)
{
    return data.size() > 3 && static_cast<uchar>(data[0]) == 0xFF && static_cast<uchar>(data[1]) == 0xD8;
}

double MaxDistance(const cv::Mat& picture, const cv::Vec3b& colour)
{
    cv::Mat difference;
    cv::absdiff(picture, cv::Scalar(colour), difference);
    double largest = 0;
    // reshape(1) views the difference as a single channel, so minMaxLoc sees every channel value.
    // The result is the worst difference in any channel at any pixel, from 0 to 255.
    cv::minMaxLoc(difference.reshape(1), nullptr, &largest);
    return largest;
}

class ThumbnailTest : public ::testing::Test {
protected:
    ThumbnailTest() : m_device(L"Phone", "AA:BB:CC:DD:EE:FF") {}

    std::string Write(const std::string& name, const cv::Mat& picture)
    {
        const std::string file = m_dir.File(name);
        // EXPECT rather than ASSERT: a failed write is reported, but the path is still returned.
        EXPECT_TRUE(cv::imwrite(file, picture));
        return file;
    }

    // The thumbnail decoded; empty when none was made.
    cv::Mat Thumbnail(const std::string& file, FileScaleType scale, MediaFileType type = eFileTypePhoto)
    {
        CMSThumbnail job(file, type, scale, m_device);
        // A refused job gives an empty Mat, so callers test empty() or compare the size.
        if (!job.Create())
            return cv::Mat();
        return Decode(job.m_Data);
    }

    TempDir m_dir;
    CSyncDevice m_device;
};

TEST_F(ThumbnailTest, SquareIsTheCentredSquareAt200)
{
    struct Case {
        int cols, rows;
        const char* name;
    };
    const Case cases[] = {
        {600, 450, "landscape.png"}, {450, 600, "portrait.png"}, {300, 300, "square.png"},
        {120, 80, "small.png"},      {81, 30, "odd.png"},        {1600, 1200, "large.jpg"},
        {1200, 1600, "tall.jpg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Even pictures smaller than 200 come out at 200 x 200. For example, the 80 x 80 centre of
        // 120 x 80 is enlarged.
        const cv::Mat thumb = Thumbnail(Write(c.name, Banded(c.cols, c.rows)), eScaleSquare);
        ASSERT_FALSE(thumb.empty());
        // The bound of 40 allows for JPEG and resampling error. Any red would differ from blue by
        // up to 255 in two channels.
        EXPECT_EQ(thumb.size(), cv::Size(200, 200));
        // No red from outside the square, even along the thumbnail's edges.
        EXPECT_LE(MaxDistance(thumb, kBlue), 40);
    }
}

TEST_F(ThumbnailTest, DisplayFitGivesTheLongerSideTheLargerDisplaySide)
{
    struct Case {
        int cols, rows, displayWidth, displayHeight;
        cv::Size expected;
    };
    // The longer picture side takes the larger display side, and the other side scales with the
    // aspect ratio. For example, 4000 x 3000 on 300 x 500 gives 500 and 3000 x 500 / 4000 = 375.
    // Small pictures are enlarged too: 100 x 50 becomes 500 x 250, and 1 x 1 becomes 500 x 500.
    // The side 333 x 1280 / 1000 = 426.24 ends as 426.
    const Case cases[] = {
        {4000, 3000, 300, 500, {500, 375}},
        {3000, 4000, 300, 500, {375, 500}},
        {4000, 3000, 500, 300, {500, 375}},
        {4000, 3000, 1080, 1920, {1920, 1440}},
        {1000, 3, 300, 500, {500, 1}},
        // A side that would round to 0 keeps one pixel.
        {1000, 1, 300, 500, {500, 1}},
        {1, 1000, 300, 500, {1, 500}},
        {1, 1, 300, 500, {500, 500}},
        {100, 50, 300, 500, {500, 250}},
        {333, 1000, 720, 1280, {426, 1280}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.cols) + "x" + std::to_string(c.rows) + " on " + std::to_string(c.displayWidth) +
                     "x" + std::to_string(c.displayHeight));
        // The display is set for each case before the job is built. The same file name is
        // rewritten each time.
        m_device.SetDeviceDisplay(c.displayWidth, c.displayHeight);
        const cv::Mat thumb = Thumbnail(Write("photo.jpg", Textured(c.cols, c.rows)), eScaleFitDisplay);
        EXPECT_EQ(thumb.size(), c.expected);
    }
}

TEST_F(ThumbnailTest, DisplaySizesOutOfRangeAreBounded)
{
    struct Case {
        int displayWidth, displayHeight;
        cv::Size expected;
    };
    const Case cases[] = {
        {0, 0, {1, 1}},                    // bounded to 1: the height keeps one pixel
        {INT_MIN, -7, {1, 1}},             // likewise
        {-100, 600, {600, 12}},            // the negative side counts as 1
        {100000, 50, {8192, 163}},         // bounded to 8192
        {INT_MAX, INT_MAX, {8192, 163}},   // and no overflow in cols x side
    };
    // A 400 x 8 picture has a height of 1/50 of its width. The bounded 8192 therefore gives 8 x
    // 8192 / 400 = 163.84, which becomes 163, and 600 gives exactly 12.
    const std::string file = Write("photo.jpg", Textured(400, 8));
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.displayWidth) + "x" + std::to_string(c.displayHeight));
        m_device.SetDeviceDisplay(c.displayWidth, c.displayHeight);
        EXPECT_EQ(Thumbnail(file, eScaleFitDisplay).size(), c.expected);
    }
}

TEST_F(ThumbnailTest, GeometryOfHugePicturesDoesNotOverflow)
{
    m_device.SetDeviceDisplay(8192, 100);
    // The file need not exist. The job here only supplies its Request() for ComputeGeometry.
    const CMSThumbnail job("x.jpg", eFileTypePhoto, eScaleFitDisplay, m_device);
    cv::Rect region;
    cv::Size target;
    // The sides fit in an int, but their products with the target side would not. The longer side
    // takes 8192, so 1000000000 x 8192 / 2000000000 = 4096, and the region is the whole picture.
    ASSERT_TRUE(CThumbnailCreator::ComputeGeometry(2000000000, 1000000000, job.Request(), region, target));
    EXPECT_EQ(target, cv::Size(8192, 4096));
    EXPECT_EQ(region, cv::Rect(0, 0, 2000000000, 1000000000));

    const CMSThumbnail square("x.jpg", eFileTypePhoto, eScaleSquare, m_device);
    ASSERT_TRUE(CThumbnailCreator::ComputeGeometry(4000, 3000, square.Request(), region, target));
    // The square crop is the centred shorter side: 4000 x 3000 gives a 3000 square starting at x =
    // (4000 - 3000) / 2 = 500.
    EXPECT_EQ(region, cv::Rect(500, 0, 3000, 3000));
    ASSERT_TRUE(CThumbnailCreator::ComputeGeometry(3000, 4000, square.Request(), region, target));
    EXPECT_EQ(region, cv::Rect(0, 500, 3000, 3000));
    EXPECT_EQ(target, cv::Size(200, 200));
}

TEST_F(ThumbnailTest, FormatFollowsTheExtension)
{
    struct Case {
        const char* name;
        bool png;
    };
    // "a.PNG" gives a JPEG, so the extension match is case-sensitive.
    const Case cases[] = {{"a.png", true}, {"a.PNG", false}, {"a.jpg", false}, {"a.jpeg", false}, {"a.JPG", false}};
    const cv::Mat picture = Textured(320, 240);
    std::vector<uchar> png;
    cv::imencode(".png", picture, png);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The content is PNG every time: only the name decides the thumbnail's format.
        WriteFile(m_dir.File(c.name), std::string(png.begin(), png.end()));
        CMSThumbnail job(m_dir.File(c.name), eFileTypeScreenshot, eScaleSquare, m_device);
        ASSERT_TRUE(job.Create());
        EXPECT_EQ(job.m_strExtension, c.png ? ".png" : ".jpg");
        EXPECT_EQ(IsPng(job.m_Data), c.png);
        EXPECT_EQ(IsJpeg(job.m_Data), !c.png);
    }
}

TEST_F(ThumbnailTest, NoThumbnailForOtherTypesAndUnreadableFiles)
{
    const std::string good = Write("good.jpg", Textured(320, 240));
    // These types give no thumbnail even for a readable photo, and nothing is written to m_Data.
    for (MediaFileType type : {eFileTypeCustom, eFileTypeSyncFolder, static_cast<MediaFileType>(0)}) {
        CMSThumbnail job(good, type, eScaleSquare, m_device);
        EXPECT_FALSE(job.Create()) << type;
        EXPECT_TRUE(job.m_Data.empty());
    }

    std::vector<uchar> jpeg;
    cv::imencode(".jpg", Textured(320, 240), jpeg);
    // A frame header of height 0, which libjpeg does not decode.
    std::string noHeight(jpeg.begin(), jpeg.end());
    const size_t sof = noHeight.find("\xFF\xC0");
    ASSERT_NE(sof, std::string::npos);
    // Offset 5 skips the marker, the length word and the precision byte, which lands on the 2-byte
    // height. That height is then set to 0.
    noHeight.replace(sof + 5, 2, std::string(2, '\0'));
    WriteFile(m_dir.File("no height.jpg"), noHeight);
    WriteFile(m_dir.File("garbage.jpg"), "this is no picture at all");
    WriteFile(m_dir.File("empty.png"), "");
    WriteFile(m_dir.File("cut.jpg"), std::string(jpeg.begin(), jpeg.begin() + 20));
    WriteFile(m_dir.File("garbage.avi"), std::string(4096, 'x'));

    struct Case {
        std::string file;
        MediaFileType type;
    };
    // These are missing files, text, an empty file, a truncated JPEG, a zero height and a video
    // file of filler bytes. Each is tried at both scales, and each must return false without
    // throwing and leave m_Data empty.
    const Case cases[] = {
        {m_dir.File("missing.jpg"), eFileTypePhoto}, {m_dir.File("garbage.jpg"), eFileTypePhoto},
        {m_dir.File("empty.png"), eFileTypeScreenshot}, {m_dir.File("cut.jpg"), eFileTypePhoto},
        {m_dir.File("no height.jpg"), eFileTypePhoto},    {m_dir.File("garbage.avi"), eFileTypeVideo},
        {m_dir.File("missing.avi"), eFileTypeVideo},
    };
    for (const Case& c : cases) {
        for (FileScaleType scale : {eScaleSquare, eScaleFitDisplay}) {
            SCOPED_TRACE(c.file + " scale " + std::to_string(scale));
            CMSThumbnail job(c.file, c.type, scale, m_device);
            bool made = true;
            EXPECT_NO_THROW(made = job.Create());
            EXPECT_FALSE(made);
            EXPECT_TRUE(job.m_Data.empty());
        }
    }
}

// Twenty flat frames, one of them noise: the noisy frame encodes longest.
std::string WriteVideo(const std::string& file, int noisyFrame)
{
    // MJPG at 10 frames per second, 160 x 120. An empty return means the writer could not open,
    // and the test stops on that.
    cv::VideoWriter writer(file, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 10, cv::Size(160, 120));
    if (!writer.isOpened())
        return std::string();
    // A fixed seed makes the noisy frame the same on every run.
    cv::RNG rng(7);
    for (int i = 0; i < 20; ++i) {
        cv::Mat frame(120, 160, CV_8UC3, cv::Scalar(kBlue));
        if (i == noisyFrame)
            rng.fill(frame, cv::RNG::UNIFORM, 0, 256);
        writer.write(frame);
    }
    return file;
}

double Spread(const cv::Mat& picture)
{
    cv::Scalar mean, deviation;
    cv::meanStdDev(picture, mean, deviation);
    // The sum of the per-channel standard deviations. A flat blue frame gives about 0, while
    // uniform noise gives far more than the threshold of 30 used below.
    return deviation[0] + deviation[1] + deviation[2];
}

TEST_F(ThumbnailTest, VideoUsesTheLongestEncodedOfTheSampledFrames)
{
    // Frames 0, 2, 4, 6 and 8 of 20 are sampled: noise in frame 6 is seen, in frame 5 it is not.
    struct Case {
        int noisyFrame;
        bool noisyThumbnail;
    };
    for (const Case& c : {Case{6, true}, Case{5, false}, Case{8, true}, Case{9, false}}) {
        SCOPED_TRACE("noise in frame " + std::to_string(c.noisyFrame));
        const std::string file = WriteVideo(m_dir.File("clip" + std::to_string(c.noisyFrame) + ".avi"), c.noisyFrame);
        ASSERT_FALSE(file.empty()) << "MJPG writer unavailable";
        CMSThumbnail job(file, eFileTypeVideo, eScaleSquare, m_device);
        ASSERT_TRUE(job.Create());
        EXPECT_TRUE(IsJpeg(job.m_Data));
        const cv::Mat thumb = Decode(job.m_Data);
        EXPECT_EQ(thumb.size(), cv::Size(200, 200));
        // Noise shows only when the noisy frame is among the sampled frames. Its encoding is then
        // the longest, so it is chosen.
        EXPECT_EQ(Spread(thumb) > 30, c.noisyThumbnail) << Spread(thumb);
    }
    m_device.SetDeviceDisplay(300, 500);
    // clip6.avi is the file written by the loop. 160 x 120 fitted to 300 x 500 gives 500 and 120 x
    // 500 / 160 = 375.
    EXPECT_EQ(Thumbnail(m_dir.File("clip6.avi"), eScaleFitDisplay, eFileTypeVideo).size(), cv::Size(500, 375));
}

TEST_F(ThumbnailTest, JpegHeaderSizeMatchesOpenCvForEveryOrientation)
{
    const cv::Mat picture = Textured(64, 48);
    // Segments before the EXIF one: an APP1 of XMP, or of no body, is the one OpenCV reads; one
    // of a length word below 2 is not kept.
    const std::pair<const char*, std::string> firsts[] = {
        {"", ""},
        {" after XMP", std::string("\xFF\xE1\x00\x2B" "http://ns.adobe.com/xap/1.0/\0<x:xmpmeta/>", 45)},
        {" after an empty APP1", std::string("\xFF\xE1\x00\x02", 4)},
        {" after an APP1 of length 0", std::string("\xFF\xE1\x00\x00", 4)},
        {" after an APP1 of length 1", std::string("\xFF\xE1\x00\x01", 4)},
    };
    // Orientations 0 and 9 lie outside the 1 to 8 range, so values that turn nothing are covered
    // too.
    for (int orientation = 0; orientation <= 9; ++orientation) {
        for (bool bigEndian : {false, true}) {
            for (const auto& first : firsts) {
                SCOPED_TRACE("orientation " + std::to_string(orientation) + (bigEndian ? " MM" : " II") +
                             first.first);
                const std::string file = m_dir.File("o.jpg");
                WriteFile(file, JpegWithOrientation(picture, orientation, bigEndian, first.second));
                // imread applies the EXIF orientation, so the walked size must already be the
                // upright size the decoder returns.
                const cv::Mat decoded = cv::imread(file, cv::IMREAD_COLOR);
                int width = 0, height = 0;
                ASSERT_TRUE(ReadJpegSize(file, width, height));
                EXPECT_EQ(cv::Size(width, height), decoded.size());
            }
        }
    }
    int width = 0, height = 0;
    // A PNG is not walked as a JPEG, so the reader returns false.
    EXPECT_FALSE(ReadJpegSize(Write("p.png", picture), width, height));
}

TEST_F(ThumbnailTest, ReducedDecodeKeepsTheFullDecodeSizeAndCut)
{
    // 2400 x 1800: the square is decoded at an eighth, the 500 fit at a quarter. Orientation 6
    // and 8 stand it upright as 1800 x 2400; 3 turns it half round.
    const cv::Mat picture = Textured(2400, 1800);
    m_device.SetDeviceDisplay(300, 500);
    for (int orientation : {1, 3, 6, 8}) {
        const std::string file = m_dir.File("r" + std::to_string(orientation) + ".jpg");
        // Even orientations are written big-endian and odd ones little-endian, so both byte orders
        // go through the reduced decode.
        WriteFile(file, JpegWithOrientation(picture, orientation, orientation % 2 == 0));
        const cv::Mat full = cv::imread(file, cv::IMREAD_COLOR);
        for (FileScaleType scale : {eScaleSquare, eScaleFitDisplay}) {
            SCOPED_TRACE("orientation " + std::to_string(orientation) + " scale " + std::to_string(scale));
            CMSThumbnail job(file, eFileTypePhoto, scale, m_device);
            ASSERT_TRUE(job.Create());
            std::vector<char> fromFull;
            // The expected thumbnail is resized from the full decode with the same request. The
            // job's own result must match it in size and stay close in colour.
            CImageThumbnailCreator().ResizeToOur(full, fromFull, job.Request());
            const cv::Mat reduced = Decode(job.m_Data), expected = Decode(fromFull);
            ASSERT_EQ(reduced.size(), expected.size());
            if (scale == eScaleFitDisplay) {
                // Orientations 6 and 8 turn 2400 x 1800 upright, so the longer side 500 goes to
                // the height.
                EXPECT_EQ(reduced.size(), orientation >= 5 ? cv::Size(375, 500) : cv::Size(500, 375));
            }
            cv::Mat difference;
            cv::absdiff(reduced, expected, difference);
            const cv::Scalar mean = cv::mean(difference);
            // The sum of the mean per-channel differences must stay below 6 of 255.
            EXPECT_LT(mean[0] + mean[1] + mean[2], 6.0);
        }
    }
}

TEST_F(ThumbnailTest, PictureHeaderGivesTheSizeOpenCvDecodes)
{
    // Odd sides such as 37 x 23 catch any reader that rounds sizes.
    const cv::Mat colour = Textured(37, 23);
    cv::Mat grey;
    cv::cvtColor(colour, grey, cv::COLOR_BGR2GRAY);
    struct Case {
        const char* name;
        const cv::Mat& picture;
        std::vector<int> params;
    };
    const Case cases[] = {
        {"a.jpg", colour, {}},
        {"a.png", colour, {}},
        {"a.bmp", colour, {}},
        {"lossy.webp", colour, {cv::IMWRITE_WEBP_QUALITY, 80}},
        {"lossless.webp", colour, {cv::IMWRITE_WEBP_QUALITY, 101}},
        {"a.tiff", colour, {}},
        {"a.ppm", colour, {}},
        {"binary.pgm", grey, {}},
        {"ascii.pgm", grey, {cv::IMWRITE_PXM_BINARY, 0}},
        {"a.pbm", grey, {}},
        {"a.ras", colour, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = m_dir.File(c.name);
        ASSERT_TRUE(cv::imwrite(file, c.picture, c.params));
        const cv::Mat decoded = cv::imread(file, cv::IMREAD_COLOR);
        std::int64_t width = 0, height = 0;
        ASSERT_TRUE(ReadPictureSize(file, width, height));
        // The cast is safe for these small sizes. It turns the 64-bit sides into what cv::Size
        // takes.
        EXPECT_EQ(cv::Size(int(width), int(height)), decoded.size());
    }
}

TEST_F(ThumbnailTest, PictureHeaderReadsHandMadeHeadersAndRefusesTheRest)
{
    // le and be emit the low `bytes` bytes of the value in little- or big-endian order. le(-20, 4)
    // thus writes the two's-complement -20 that a top-down BMP uses for its height, which the
    // reader counts as 20.
    auto le = [](std::uint64_t value, int bytes) {
        std::string out;
        for (int i = 0; i < bytes; ++i)
            out += static_cast<char>(value >> (8 * i));
        return out;
    };
    auto be = [](std::uint64_t value, int bytes) {
        std::string out;
        for (int i = bytes - 1; i >= 0; --i)
            out += static_cast<char>(value >> (8 * i));
        return out;
    };
    const std::string riff = "RIFF" + le(100, 4) + "WEBP";
    struct Case {
        const char* name;
        std::string bytes;
        std::int64_t width, height; // 0: refused
    };
    // A width of 0 marks a file that must be refused. WebP extended stores each side minus one in
    // 24 bits, so 49999 and 29999 give 50000 x 30000. The TIFF cases use LONG and SHORT fields,
    // and the BigTIFF case uses 8-byte counts and values.
    const Case cases[] = {
        {"top-down BMP", "BM" + std::string(12, '\0') + le(40, 4) + le(30, 4) + le(-20, 4) + std::string(20, '\0'),
         30, 20},
        {"OS/2 BMP", "BM" + std::string(12, '\0') + le(12, 4) + le(70, 2) + le(9, 2) + std::string(4, '\0'), 70, 9},
        {"WebP extended", riff + "VP8X" + le(10, 4) + std::string(4, '\0') + le(49999, 3) + le(29999, 3), 50000,
         30000},
        {"big-endian TIFF", "MM" + be(42, 2) + be(8, 4) + be(2, 2) + be(256, 2) + be(4, 2) + be(1, 4) +
                                 be(70000, 4) + be(257, 2) + be(3, 2) + be(1, 4) + be(3000, 2) + be(0, 2),
         70000, 3000},
        {"BigTIFF", "II" + le(43, 2) + le(8, 2) + le(0, 2) + le(16, 8) + le(2, 8) + le(256, 2) + le(16, 2) +
                        le(1, 8) + le(123456, 8) + le(257, 2) + le(4, 2) + le(1, 8) + le(654321, 8),
         123456, 654321},
        {"PPM with comments", "P6\n# made by hand\n 640 # width\n480\n255\n", 640, 480},
        {"Sun raster", "\x59\xA6\x6A\x95" + be(800, 4) + be(600, 4) + be(24, 4), 800, 600},
        {"PNG cut in its header", "\x89PNG\r\n\x1A\n" + be(13, 4) + "IHDR" + be(10, 4), 0, 0},
        {"PNG of width 0", "\x89PNG\r\n\x1A\n" + be(13, 4) + "IHDR" + be(0, 4) + be(10, 4) + "\x08\x02", 0, 0},
        {"TIFF without a length", "II" + le(42, 2) + le(8, 4) + le(1, 2) + le(256, 2) + le(3, 2) + le(1, 4) +
                                      le(10, 4),
         0, 0},
        {"TIFF directory beyond the end", "II" + le(42, 2) + le(1 << 30, 4), 0, 0},
        {"PPM without a height", "P6 640", 0, 0},
        {"PPM with a 20-digit width", "P6 12345678901234567890 10 255\n", 0, 0},
        {"GIF", "GIF89a" + le(10, 2) + le(10, 2), 0, 0},
        {"JPEG 2000", std::string("\0\0\0\x0CjP  \r\n\x87\n", 12), 0, 0},
        {"empty file", "", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = m_dir.File("picture");
        WriteFile(file, c.bytes);
        std::int64_t width = 0, height = 0;
        // The reader must succeed exactly when a size is expected. The sides are compared only
        // then.
        EXPECT_EQ(ReadPictureSize(file, width, height), c.width != 0);
        if (c.width != 0) {
            EXPECT_EQ(width, c.width);
            EXPECT_EQ(height, c.height);
        }
    }
}

std::string PngChunk(const std::string& type, const std::string& data)
{
    std::string length;
    for (int shift = 24; shift >= 0; shift -= 8)
        length += static_cast<char>(data.size() >> shift);
    const std::string body = type + data;
    // The CRC-32 covers the type and the data together, and is appended big-endian.
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
    std::string tail;
    for (int shift = 24; shift >= 0; shift -= 8)
        tail += static_cast<char>(crc >> shift);
    return length + body + tail;
}

// A valid black PNG of one bit per pixel: small on disk whatever its size.
std::string BlackBitmapPng(std::uint32_t width, std::uint32_t height)
{
    std::string header;
    for (std::uint32_t side : {width, height})
        for (int shift = 24; shift >= 0; shift -= 8)
            header += static_cast<char>(side >> shift);
    header += std::string{1, 0, 0, 0, 0}; // depth 1, grey, deflate, no filter, not interlaced
    // Each row is a filter byte plus (width + 7) / 8 packed bytes, all zero. At 10001 x 10000 that
    // is 1252 bytes a row, about 12.5 MB raw, which compresses to a few kilobytes.
    const std::string raw(size_t(height) * (1 + (width + 7) / 8), '\0');
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    std::string packed(size, '\0');
    compress2(reinterpret_cast<Bytef*>(&packed[0]), &size, reinterpret_cast<const Bytef*>(raw.data()),
              static_cast<uLong>(raw.size()), 9);
    // compressBound sizes the buffer for the worst case. The string is then cut to the length
    // compress2 reports.
    packed.resize(size);
    return "\x89PNG\r\n\x1A\n" + PngChunk("IHDR", header) + PngChunk("IDAT", packed) + PngChunk("IEND", "");
}

// A small JPEG whose frame header gives the size; what its scan lacks decodes grey.
std::string JpegClaiming(int width, int height)
{
    std::vector<uchar> jpeg;
    cv::imencode(".jpg", Textured(320, 240), jpeg);
    std::string bytes(jpeg.begin(), jpeg.end());
    const size_t sof = bytes.find("\xFF\xC0");
    const char size[] = {static_cast<char>(height >> 8), static_cast<char>(height), static_cast<char>(width >> 8),
                         static_cast<char>(width)};
    // The height and then the width are overwritten as big-endian words at offset 5 of the frame
    // header. The scan stays that of a 320 x 240 picture, so each side must fit in 16 bits, and
    // 65000 does.
    bytes.replace(sof + 5, 4, size, 4);
    return bytes;
}

TEST_F(ThumbnailTest, PicturesDecodedToOverAHundredMegapixelsAreNotMade)
{
    // A fit to a display of 8192 pixels decodes a JPEG at a half when it has twice those pixels,
    // otherwise at its full size.
    struct Case {
        const char* name;
        std::string bytes;
        FileScaleType scale;
        bool made;
    };
    // The limit is on the pixels decoded, not on the file's size. 10000 x 10000 is made, but 10001
    // x 10000 is not. 20000 x 10000 at a half decodes 10000 x 5000 and is made, while 24000 x
    // 18000 at a half decodes 12000 x 9000 = 108 MP and is refused.
    const Case cases[] = {
        {"over.png", BlackBitmapPng(10001, 10000), eScaleSquare, false},
        {"108 MP.jpg", JpegClaiming(12000, 9000), eScaleSquare, true},
        {"200 MP.jpg", JpegClaiming(16320, 12240), eScaleSquare, true},
        {"half of 200 MP.jpg", JpegClaiming(20000, 10000), eScaleFitDisplay, true},
        {"half of 432 MP.jpg", JpegClaiming(24000, 18000), eScaleFitDisplay, false},
        {"108 MP full.jpg", JpegClaiming(12000, 9000), eScaleFitDisplay, false},
        {"limit.jpg", JpegClaiming(10000, 10000), eScaleFitDisplay, true},
        {"over limit.jpg", JpegClaiming(10001, 10000), eScaleFitDisplay, false},
        {"quarter of 65000 x 65000.jpg", JpegClaiming(65000, 65000), eScaleFitDisplay, false},
        {"small.png", BlackBitmapPng(640, 480), eScaleSquare, true},
    };
    m_device.SetDeviceDisplay(8192, 8192);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = m_dir.File(c.name);
        WriteFile(file, c.bytes);
        // Every input is under 64 KiB, so a refusal can only rest on the size the header claims.
        EXPECT_LT(c.bytes.size(), 64u << 10);
        CMSThumbnail job(file, eFileTypePhoto, c.scale, m_device);
        EXPECT_EQ(job.Create(), c.made);
    }
}

} // namespace
