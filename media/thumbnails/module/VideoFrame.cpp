#include "media/thumbnails/module/VideoFrame.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include "media/thumbnails/module/FfmpegOwners.h"

namespace {

constexpr int kSampledPositions = 5;
constexpr int kIoBufferBytes = 64 * 1024;
// How many packets are read after a seek at most in search of a key frame.
constexpr int kKeyFrameSearchPackets = 1024;

// The index of the video stream whose size the container names, looking into the stream's
// first packets only when the header does not say it; -1 when there is none.
int VideoStream(AVFormatContext* format)
{
    int stream = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (stream >= 0 && format->streams[stream]->codecpar->width > 0)
        return stream;
    if (avformat_find_stream_info(format, nullptr) < 0)
        return -1;
    stream = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    return stream >= 0 && format->streams[stream]->codecpar->width > 0 ? stream : -1;
}

// The sampled position `i` in the stream's time base: i tenths of its duration.
std::int64_t SamplePosition(const AVFormatContext* format, const AVStream* stream, int i)
{
    const std::int64_t start = stream->start_time == AV_NOPTS_VALUE ? 0 : stream->start_time;
    std::int64_t duration = stream->duration;
    if (duration == AV_NOPTS_VALUE || duration <= 0)
        duration = format->duration == AV_NOPTS_VALUE ? 0
                                                      : av_rescale_q(format->duration, AV_TIME_BASE_Q, stream->time_base);
    return start + duration * i / 10;
}

// Reads on to the stream's next key packet, within kKeyFrameSearchPackets packets of any stream.
bool ReadKeyPacket(AVFormatContext* format, int stream, AVPacket* packet)
{
    for (int read = 0; read < kKeyFrameSearchPackets; ++read) {
        av_packet_unref(packet);
        if (av_read_frame(format, packet) < 0)
            return false;
        if (packet->stream_index == stream && (packet->flags & AV_PKT_FLAG_KEY))
            return true;
    }
    av_packet_unref(packet);
    return false;
}

// Seeks to the key frame at or before position and reads it into packet. A container whose seek
// may stop on any packet (MPEG-TS) can land past the key frame, where no other follows in a
// short clip: the stream's first key frame from the file's start is read then.
bool ReadKeyPacketAt(AVFormatContext* format, int stream, std::int64_t position, AVPacket* packet)
{
    if (av_seek_frame(format, stream, position, AVSEEK_FLAG_BACKWARD) >= 0 && ReadKeyPacket(format, stream, packet))
        return true;
    return av_seek_frame(format, -1, 0, AVSEEK_FLAG_BYTE) >= 0 && ReadKeyPacket(format, stream, packet);
}

// The first frame decoded from position on.
bool DecodeAt(AVFormatContext* format, int stream, std::int64_t position, int lowres, std::int64_t maxPixels,
              AVFrame* frame)
{
    const AVCodecParameters* parameters = format->streams[stream]->codecpar;
    const AVCodec* decoder = avcodec_find_decoder(parameters->codec_id);
    const std::unique_ptr<AVCodecContext, CodecFree> codec(avcodec_alloc_context3(decoder));
    if (!decoder || !codec || avcodec_parameters_to_context(codec.get(), parameters) < 0)
        return false;
    codec->lowres = lowres;
    // Checked against each frame's full size, the one its header gives.
    codec->max_pixels = maxPixels;
    codec->thread_count = 1;
    const Packet packet(av_packet_alloc());
    if (!packet || avcodec_open2(codec.get(), decoder, nullptr) < 0 ||
        !ReadKeyPacketAt(format, stream, position, packet.get()))
        return false;
    for (;;) {
        if (avcodec_send_packet(codec.get(), packet.get()) < 0)
            return false;
        const int received = avcodec_receive_frame(codec.get(), frame);
        if (received == 0)
            return true;
        if (received != AVERROR(EAGAIN))
            return false;
        // The decoder wants more of the stream, or, at its end, to give what it holds.
        do {
            av_packet_unref(packet.get());
            if (av_read_frame(format, packet.get()) < 0) {
                avcodec_send_packet(codec.get(), nullptr);
                return avcodec_receive_frame(codec.get(), frame) == 0;
            }
        } while (packet->stream_index != stream);
    }
}

bool ConvertToBgr(const AVFrame* frame, cv::Mat& picture)
{
    if (frame->width <= 0 || frame->height <= 0)
        return false;
    const std::unique_ptr<SwsContext, ScaleFree> scale(
        sws_getContext(frame->width, frame->height, static_cast<AVPixelFormat>(frame->format), frame->width,
                       frame->height, AV_PIX_FMT_BGR24, SWS_BILINEAR, nullptr, nullptr, nullptr));
    if (!scale)
        return false;
    picture.create(frame->height, frame->width, CV_8UC3);
    std::uint8_t* planes[] = {picture.data};
    const int strides[] = {static_cast<int>(picture.step[0])};
    return sws_scale(scale.get(), frame->data, frame->linesize, 0, frame->height, planes, strides) == frame->height;
}

int Log2(int reduction)
{
    int lowres = 0;
    while ((1 << (lowres + 1)) <= reduction)
        ++lowres;
    return lowres;
}

} // namespace

CVideoFrameReader::CVideoFrameReader(int fd) : m_Input{fd}
{
    av_log_set_level(AV_LOG_QUIET);
    auto* buffer = static_cast<std::uint8_t*>(av_malloc(kIoBufferBytes));
    if (!buffer)
        return;
    m_pIo = avio_alloc_context(buffer, kIoBufferBytes, 0, &m_Input, Read, nullptr, Seek);
    if (!m_pIo) {
        av_free(buffer);
        return;
    }
    m_pFormat = avformat_alloc_context();
    if (!m_pFormat)
        return;
    m_pFormat->pb = m_pIo;
    m_pFormat->flags |= AVFMT_FLAG_CUSTOM_IO;
    // On failure the context is freed and the pointer cleared.
    if (avformat_open_input(&m_pFormat, nullptr, nullptr, nullptr) != 0)
        return;
    m_nStream = VideoStream(m_pFormat);
    if (m_nStream >= 0)
        m_Turn = DisplayRotation(m_pFormat->streams[m_nStream]);
}

CVideoFrameReader::~CVideoFrameReader()
{
    avformat_close_input(&m_pFormat);
    if (m_pIo)
        av_freep(&m_pIo->buffer);
    avio_context_free(&m_pIo);
}

cv::Size CVideoFrameReader::FrameSize() const
{
    if (m_nStream < 0)
        return cv::Size();
    const AVCodecParameters* parameters = m_pFormat->streams[m_nStream]->codecpar;
    return TurnedSize(cv::Size(parameters->width, parameters->height), m_Turn);
}

int CVideoFrameReader::MaxReduction() const
{
    const AVCodec* decoder = m_nStream < 0 ? nullptr : avcodec_find_decoder(m_pFormat->streams[m_nStream]->codecpar->codec_id);
    return decoder ? 1 << std::min(3, int(decoder->max_lowres)) : 1;
}

bool CVideoFrameReader::ReadFrame(int reduction, std::int64_t maxPixels, cv::Mat& picture)
{
    const cv::Size size = FrameSize();
    if (size.empty() || std::int64_t(size.width) * size.height > maxPixels)
        return false;
    const Packet packet(av_packet_alloc());
    if (!packet)
        return false;
    std::int64_t chosen = 0;
    int chosenSize = -1;
    for (int i = 0; i < kSampledPositions; ++i) {
        const std::int64_t position = SamplePosition(m_pFormat, m_pFormat->streams[m_nStream], i);
        if (!ReadKeyPacketAt(m_pFormat, m_nStream, position, packet.get()))
            return false;
        if (packet->size > chosenSize) {
            chosen = position;
            chosenSize = packet->size;
        }
    }
    const int lowres = Log2(reduction);
    const Frame frame(av_frame_alloc());
    if (!frame || !DecodeAt(m_pFormat, m_nStream, chosen, lowres, maxPixels, frame.get()) ||
        !ConvertToBgr(frame.get(), picture))
        return false;
    TurnClockwise(picture, m_Turn);
    return true;
}

int CVideoFrameReader::Read(void* opaque, std::uint8_t* buffer, int size)
{
    auto* input = static_cast<Input*>(opaque);
    for (;;) {
        const ssize_t got = pread(input->fd, buffer, static_cast<size_t>(size), input->offset);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return AVERROR(errno);
        if (got == 0)
            return AVERROR_EOF;
        input->offset += got;
        return static_cast<int>(got);
    }
}

std::int64_t CVideoFrameReader::Seek(void* opaque, std::int64_t offset, int whence)
{
    auto* input = static_cast<Input*>(opaque);
    struct stat status;
    whence &= ~AVSEEK_FORCE;
    if ((whence == AVSEEK_SIZE || whence == SEEK_END) && fstat(input->fd, &status) != 0)
        return AVERROR(errno);
    switch (whence) {
    case AVSEEK_SIZE:
        return status.st_size;
    case SEEK_SET:
        break;
    case SEEK_CUR:
        offset += input->offset;
        break;
    case SEEK_END:
        offset += status.st_size;
        break;
    default:
        return AVERROR(EINVAL);
    }
    if (offset < 0)
        return AVERROR(EINVAL);
    input->offset = offset;
    return offset;
}
