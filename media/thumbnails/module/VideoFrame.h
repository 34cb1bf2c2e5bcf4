#pragma once
#include <cstdint>

#include <opencv2/core.hpp>

#include "media/thumbnails/module/VideoRotation.h"

struct AVFormatContext;
struct AVIOContext;

// A stored video read with libavformat through its open descriptor alone (never opened again by
// name), and the frame its thumbnail is made from: among the key frames at or before 0, 10, 20,
// 30 and 40 percent of its duration, the one whose coded form is longest (the earlier on equal
// lengths), decoded once and turned upright as the stream's display matrix asks. Reads the file
// from the disk; leaves the descriptor's offset as it was.
class CVideoFrameReader {
public:
    explicit CVideoFrameReader(int fd);
    ~CVideoFrameReader();
    CVideoFrameReader(const CVideoFrameReader&) = delete;
    CVideoFrameReader& operator=(const CVideoFrameReader&) = delete;

    // The frame size the container gives, turned as the frame is shown; 0 x 0 when the file is
    // no video libavformat reads.
    cv::Size FrameSize() const;
    // The largest reduction (1, 2, 4 or 8) the video's decoder can decode a frame at.
    int MaxReduction() const;
    // The chosen frame decoded at 1/reduction of its size (sides rounded up) and turned upright
    // into picture as 8-bit BGR; false when a sampled position has no key frame to read, the
    // frame does not decode, or it has more than maxPixels pixels at its full size (refused
    // before it is decoded).
    bool ReadFrame(int reduction, std::int64_t maxPixels, cv::Mat& picture);

private:
    struct Input {
        int fd;
        std::int64_t offset = 0;
    };
    static int Read(void* opaque, std::uint8_t* buffer, int size);
    static std::int64_t Seek(void* opaque, std::int64_t offset, int whence);

    Input m_Input;
    AVIOContext* m_pIo = nullptr;
    AVFormatContext* m_pFormat = nullptr;
    // The video stream, -1 when there is none.
    int m_nStream = -1;
    // The clockwise turn its frames are shown with (DisplayRotation).
    DisplayTurn m_Turn;
};
