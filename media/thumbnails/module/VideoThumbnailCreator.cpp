#include "media/thumbnails/module/ThumbnailCreator.h"

#include <algorithm>

#include "media/thumbnails/module/VideoFrame.h"

bool CVideoThumbnailCreator::Create(std::vector<char>& out, const ThumbnailRequest& job)
{
    CVideoFrameReader video(job.fd);
    const cv::Size size = video.FrameSize();
    cv::Rect region;
    cv::Size target;
    if (!ComputeGeometry(size.width, size.height, job, region, target))
        return false;
    // Decoded no larger than the thumbnail needs, where the decoder can.
    const int factor = std::min(ReductionFactor(region, target), video.MaxReduction());
    cv::Mat frame;
    if (!video.ReadFrame(factor, kMaxThumbnailPixels, frame))
        return false;
    // A frame of another size than the container gives is cut by its own.
    if (!ResizeReducedRegion(frame, size.width, size.height, factor, region, target, out, job))
        ResizeToOur(frame, out, job);
    return true;
}
