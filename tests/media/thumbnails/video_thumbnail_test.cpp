// Thumbnails of videos written here with libavcodec: a phone's rotation tag turns the frame
// upright, and short clips of one key frame get their thumbnail in any container.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libswscale/swscale.h>
}

#include "media/devices/SyncDevice.h"
#include "media/thumbnails/MSThumbnail.h"
#include "media/thumbnails/module/FfmpegOwners.h"
#include "support/TempDir.h"

namespace {

using media_test::TempDir;

struct Clip {
    const char* container; // libavformat's muxer name
    const char* codec;     // libavcodec's encoder name
    int width, height;
    int frames;            // at 25 a second, all after one key frame
    int bFrames;
    int rotation;          // degrees the display turns the picture clockwise; 0 writes no matrix
    bool mirrored = false; // the matrix flips the picture left to right after the turn
};

struct FormatFree {
    void operator()(AVFormatContext* format) const
    {
        if (!(format->oformat->flags & AVFMT_NOFILE))
            avio_closep(&format->pb);
        avformat_free_context(format);
    }
};

// Hands the encoder one frame, or none to flush it, and writes what it gives back.
bool Encode(AVFormatContext* format, AVCodecContext* encoder, AVStream* stream, const AVFrame* frame)
{
    if (avcodec_send_frame(encoder, frame) < 0)
        return false;
    const Packet packet(av_packet_alloc());
    for (;;) {
        const int got = avcodec_receive_packet(encoder, packet.get());
        if (got == AVERROR(EAGAIN) || got == AVERROR_EOF)
            return true;
        if (got < 0)
            return false;
        av_packet_rescale_ts(packet.get(), encoder->time_base, stream->time_base);
        packet->stream_index = stream->index;
        if (av_interleaved_write_frame(format, packet.get()) < 0)
            return false;
    }
}

// Writes clip.frames copies of the BGR picture; false when any step fails.
bool WriteClip(const std::string& file, const Clip& clip, const cv::Mat& picture)
{
    av_log_set_level(AV_LOG_ERROR);
    AVFormatContext* raw = nullptr;
    if (avformat_alloc_output_context2(&raw, nullptr, clip.container, file.c_str()) < 0)
        return false;
    const std::unique_ptr<AVFormatContext, FormatFree> format(raw);
    const AVCodec* codec = avcodec_find_encoder_by_name(clip.codec);
    AVStream* stream = avformat_new_stream(format.get(), nullptr);
    const std::unique_ptr<AVCodecContext, CodecFree> encoder(avcodec_alloc_context3(codec));
    if (!codec || !stream || !encoder)
        return false;
    encoder->width = clip.width;
    encoder->height = clip.height;
    encoder->pix_fmt = AV_PIX_FMT_YUV420P;
    encoder->time_base = AVRational{1, 25};
    encoder->framerate = AVRational{25, 1};
    encoder->gop_size = clip.frames + 1;
    encoder->max_b_frames = clip.bFrames;
    encoder->bit_rate = 2000000;
    encoder->thread_count = 1;
    if (format->oformat->flags & AVFMT_GLOBALHEADER)
        encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2(encoder.get(), codec, nullptr) < 0 ||
        avcodec_parameters_from_context(stream->codecpar, encoder.get()) < 0)
        return false;
    stream->time_base = encoder->time_base;
    if (clip.rotation != 0 || clip.mirrored) {
        auto* matrix = reinterpret_cast<int32_t*>(
            av_stream_new_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(int32_t)));
        if (!matrix)
            return false;
        av_display_rotation_set(matrix, clip.rotation);
        av_display_matrix_flip(matrix, clip.mirrored, 0);
    }
    if (avio_open(&format->pb, file.c_str(), AVIO_FLAG_WRITE) < 0 || avformat_write_header(format.get(), nullptr) < 0)
        return false;

    const Frame frame(av_frame_alloc());
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = clip.width;
    frame->height = clip.height;
    const std::unique_ptr<SwsContext, ScaleFree> scale(
        sws_getContext(clip.width, clip.height, AV_PIX_FMT_BGR24, clip.width, clip.height, AV_PIX_FMT_YUV420P,
                       SWS_BILINEAR, nullptr, nullptr, nullptr));
    if (!scale || av_frame_get_buffer(frame.get(), 0) < 0)
        return false;
    const std::uint8_t* planes[] = {picture.data};
    const int strides[] = {static_cast<int>(picture.step[0])};
    for (int i = 0; i < clip.frames; ++i) {
        if (av_frame_make_writable(frame.get()) < 0)
            return false;
        sws_scale(scale.get(), planes, strides, 0, clip.height, frame->data, frame->linesize);
        frame->pts = i;
        if (!Encode(format.get(), encoder.get(), stream, frame.get()))
            return false;
    }
    return Encode(format.get(), encoder.get(), stream, nullptr) && av_write_trailer(format.get()) == 0;
}

const cv::Vec3b kRed(0, 0, 255), kGreen(0, 255, 0), kBlue(255, 0, 0), kWhite(255, 255, 255);

// Quadrants in reading order: red, green, blue, white.
cv::Mat Quadrants(int cols, int rows)
{
    cv::Mat picture(rows, cols, CV_8UC3);
    picture(cv::Rect(0, 0, cols / 2, rows / 2)).setTo(cv::Scalar(kRed));
    picture(cv::Rect(cols / 2, 0, cols - cols / 2, rows / 2)).setTo(cv::Scalar(kGreen));
    picture(cv::Rect(0, rows / 2, cols / 2, rows - rows / 2)).setTo(cv::Scalar(kBlue));
    picture(cv::Rect(cols / 2, rows / 2, cols - cols / 2, rows - rows / 2)).setTo(cv::Scalar(kWhite));
    return picture;
}

// The colour at the middle of each quadrant, in reading order, is within tolerance of expected.
::testing::AssertionResult QuadrantsAre(const cv::Mat& picture, const cv::Vec3b (&expected)[4])
{
    if (picture.empty())
        return ::testing::AssertionFailure() << "no thumbnail";
    for (int i = 0; i < 4; ++i) {
        const cv::Point middle(picture.cols * (1 + 2 * (i % 2)) / 4, picture.rows * (1 + 2 * (i / 2)) / 4);
        const cv::Vec3b got = picture.at<cv::Vec3b>(middle);
        for (int c = 0; c < 3; ++c) {
            if (std::abs(int(got[c]) - int(expected[i][c])) > 60)
                return ::testing::AssertionFailure() << "quadrant " << i << " is " << got << ", not " << expected[i];
        }
    }
    return ::testing::AssertionSuccess();
}

class VideoThumbnailTest : public ::testing::Test {
protected:
    VideoThumbnailTest() : m_device(L"Phone", "AA:BB:CC:DD:EE:FF") { m_device.SetDeviceDisplay(300, 500); }

    // The thumbnail decoded; empty when none was made.
    cv::Mat Thumbnail(const std::string& file, FileScaleType scale)
    {
        CMSThumbnail job(file, eFileTypeVideo, scale, m_device);
        if (!job.Create())
            return cv::Mat();
        return cv::imdecode(std::vector<uchar>(job.m_Data.begin(), job.m_Data.end()), cv::IMREAD_COLOR);
    }

    TempDir m_dir;
    CSyncDevice m_device;
};

TEST_F(VideoThumbnailTest, TheDisplayMatrixTurnsAndMirrorsTheFrameBeforeTheCut)
{
    // A 640 x 360 recording: red top left as stored, then green, blue, white. A mirrored matrix
    // (negative determinant) is shown as FFmpeg shows it: turned, then flipped left to right.
    struct Case {
        int rotation;
        bool mirrored;
        cv::Size fit;
        cv::Vec3b quadrants[4];
    };
    const Case cases[] = {
        {0, false, {500, 281}, {kRed, kGreen, kBlue, kWhite}},
        {90, false, {281, 500}, {kBlue, kRed, kWhite, kGreen}},
        {180, false, {500, 281}, {kWhite, kBlue, kGreen, kRed}},
        {270, false, {281, 500}, {kGreen, kWhite, kRed, kBlue}},
        {0, true, {500, 281}, {kGreen, kRed, kWhite, kBlue}},
        {90, true, {281, 500}, {kRed, kBlue, kGreen, kWhite}},
        {180, true, {500, 281}, {kBlue, kWhite, kRed, kGreen}},
        {270, true, {281, 500}, {kWhite, kGreen, kBlue, kRed}},
    };
    for (const Case& c : cases) {
        const std::string name = std::to_string(c.rotation) + (c.mirrored ? " mirrored" : "");
        SCOPED_TRACE("rotation " + name);
        const std::string file = m_dir.File("r" + name + ".mp4");
        ASSERT_TRUE(WriteClip(file, Clip{"mp4", "libx264", 640, 360, 5, 0, c.rotation, c.mirrored},
                              Quadrants(640, 360)));
        const cv::Mat fit = Thumbnail(file, eScaleFitDisplay);
        EXPECT_EQ(fit.size(), c.fit);
        EXPECT_TRUE(QuadrantsAre(fit, c.quadrants));
        const cv::Mat square = Thumbnail(file, eScaleSquare);
        EXPECT_EQ(square.size(), cv::Size(200, 200));
        EXPECT_TRUE(QuadrantsAre(square, c.quadrants));
    }
}

TEST_F(VideoThumbnailTest, ShortClipsOfOneKeyFrameGetTheirThumbnail)
{
    // MPEG-TS seeks to any packet, past the one key frame; a clip of two frames gives its key
    // frame only once the decoder is drained.
    struct Case {
        const char* name;
        Clip clip;
    };
    const Case cases[] = {
        {"h264-bframes-1s.ts", {"mpegts", "libx264", 320, 240, 25, 3, 0}},
        {"h264-bframes-5s.ts", {"mpegts", "libx264", 320, 240, 125, 3, 0}},
        {"mpeg2-bframes-1s.ts", {"mpegts", "mpeg2video", 320, 240, 25, 2, 0}},
        {"mpeg2-2s.ts", {"mpegts", "mpeg2video", 320, 240, 50, 0, 0}},
        {"h264-bframes-1s.mp4", {"mp4", "libx264", 320, 240, 25, 3, 0}},
        {"h264-bframes-2frames.mp4", {"mp4", "libx264", 320, 240, 2, 3, 0}},
    };
    const cv::Vec3b quadrants[4] = {kRed, kGreen, kBlue, kWhite};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = m_dir.File(c.name);
        ASSERT_TRUE(WriteClip(file, c.clip, Quadrants(c.clip.width, c.clip.height)));
        const cv::Mat fit = Thumbnail(file, eScaleFitDisplay);
        EXPECT_EQ(fit.size(), cv::Size(500, 375));
        EXPECT_TRUE(QuadrantsAre(fit, quadrants));
    }
}

} // namespace
