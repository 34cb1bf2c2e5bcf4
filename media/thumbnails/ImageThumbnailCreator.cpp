#include "media/thumbnails/ThumbnailCreator.h"

#include <algorithm>
#include <cstdint>

#include <opencv2/imgcodecs.hpp>

namespace {

// The largest JPEG decode reduction that keeps the cut-out at least as large as the target.
int ReductionFactor(const cv::Rect& region, const cv::Size& target)
{
    for (int factor : {8, 4, 2}) {
        if (region.width >= std::int64_t(target.width) * factor &&
            region.height >= std::int64_t(target.height) * factor)
            return factor;
    }
    return 1;
}

int ReducedFlag(int factor)
{
    switch (factor) {
    case 8:
        return cv::IMREAD_REDUCED_COLOR_8;
    case 4:
        return cv::IMREAD_REDUCED_COLOR_4;
    default:
        return cv::IMREAD_REDUCED_COLOR_2;
    }
}

int DivideRoundingUp(int value, int divisor)
{
    return value / divisor + (value % divisor != 0);
}

// A span [begin, begin + length) of a side of `full` pixels, on the same side decoded as `reduced`.
void MapSpan(int begin, int length, int full, int reduced, int& mappedBegin, int& mappedLength)
{
    const std::int64_t first = (std::int64_t(begin) * reduced * 2 + full) / (std::int64_t(full) * 2);
    const std::int64_t last = (std::int64_t(begin + length) * reduced * 2 + full) / (std::int64_t(full) * 2);
    mappedBegin = static_cast<int>(first);
    mappedLength = std::max(1, static_cast<int>(last - first));
}

} // namespace

bool CImageThumbnailCreator::CreateFromReducedJpeg(std::vector<char>& out, const ThumbnailRequest& job)
{
    const int width = job.jpegWidth, height = job.jpegHeight;
    cv::Rect region;
    cv::Size target;
    if (!ComputeGeometry(width, height, job, region, target))
        return false;
    const int factor = ReductionFactor(region, target);
    if (factor == 1)
        return false;
    const cv::Mat picture = cv::imread(job.file, ReducedFlag(factor));
    if (picture.cols != DivideRoundingUp(width, factor) || picture.rows != DivideRoundingUp(height, factor))
        return false;
    cv::Rect reduced;
    MapSpan(region.x, region.width, width, picture.cols, reduced.x, reduced.width);
    MapSpan(region.y, region.height, height, picture.rows, reduced.y, reduced.height);
    ResizeRegion(picture, reduced & cv::Rect(0, 0, picture.cols, picture.rows), target, out, job);
    return true;
}

bool CImageThumbnailCreator::Create(std::vector<char>& out, const ThumbnailRequest& job)
{
    if (CreateFromReducedJpeg(out, job))
        return true;
    const cv::Mat picture = cv::imread(job.file, cv::IMREAD_COLOR);
    if (picture.empty())
        return false;
    ResizeToOur(picture, out, job);
    return true;
}
