/*
 * Turns a decoded picture into the encoded thumbnail. ComputeGeometry picks the cut and the output
 * size, ReductionFactor and ReducedSize tell how small a JPEG may be decoded, MapSpan carries the
 * cut from full to reduced coordinates, and ResizeRegion resizes with area interpolation and
 * encodes in the job's format.
 */
#include "media/thumbnails/module/ThumbnailCreator.h"

#include <algorithm>
#include <cstdint>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>


namespace {

constexpr int kSquareSide = 200;
// A device's display sides are taken within these bounds before a fit is computed.
constexpr int kMinDisplaySide = 1;
constexpr int kMaxDisplaySide = 8192;

int BoundedDisplaySide(int side)
{
    // A zero or negative display side becomes 1, so the fit is never zero, and the fit is capped
    // at 8192.
    return std::clamp(side, kMinDisplaySide, kMaxDisplaySide);
}

// A span [begin, begin + length) of a side of `full` pixels, on the same side decoded as `reduced`.
void MapSpan(int begin, int length, int full, int reduced, int& mappedBegin, int& mappedLength)
{
    // Both ends are rounded to the nearest reduced pixel by adding half of full before dividing.
    // Example: begin 500, length 3000 on a 4000 side decoded as 500 gives 504000 / 8000 = 63 and
    // 3504000 / 8000 = 438, so 63 and 375.
    const std::int64_t first = (std::int64_t(begin) * reduced * 2 + full) / (std::int64_t(full) * 2);
    const std::int64_t last = (std::int64_t(begin + length) * reduced * 2 + full) / (std::int64_t(full) * 2);
    mappedBegin = static_cast<int>(first);
    // A span that rounds to nothing keeps one pixel, so the cut is never empty.
    mappedLength = std::max(1, static_cast<int>(last - first));
}

} // namespace

bool CThumbnailCreator::ComputeGeometry(int cols, int rows, const ThumbnailRequest& job, cv::Rect& region,
                                        cv::Size& target)
{
    if (cols <= 0 || rows <= 0)
        return false;
    if (job.square) {
        // An odd difference drops the extra pixel at the far end: 5 x 4 gives x 0, width 4.
        if (cols > rows)
            region = cv::Rect((cols - rows) / 2, 0, rows, rows);
        else
            region = cv::Rect(0, (rows - cols) / 2, cols, cols);
        target = cv::Size(kSquareSide, kSquareSide);
        return true;
    }
    const std::int64_t fit = std::max(BoundedDisplaySide(job.displayWidth),
                                      BoundedDisplaySide(job.displayHeight));
    // Sides are scaled in 64 bits so that the longer one maps to fit: 4000 x 3000 with a 500 x 300
    // display gives 500 x 375.
    const std::int64_t longer = std::max(cols, rows);
    region = cv::Rect(0, 0, cols, rows);
    // A side much shorter than the other keeps one pixel.
    target = cv::Size(static_cast<int>(std::max<std::int64_t>(1, cols * fit / longer)),
                      static_cast<int>(std::max<std::int64_t>(1, rows * fit / longer)));
    return true;
}

int CThumbnailCreator::ReductionFactor(const cv::Rect& region, const cv::Size& target)
{
    for (int factor : {8, 4, 2}) {
        // The first factor whose multiple of the target fits inside both sides of the region wins,
        // so a 3000 x 3000 cut to 200 x 200 gives 8.
        if (region.width >= std::int64_t(target.width) * factor &&
            region.height >= std::int64_t(target.height) * factor)
            return factor;
    }
    return 1;
}

cv::Size CThumbnailCreator::ReducedSize(int width, int height, int factor)
{
    // Each side is divided rounding up, so 4001 at factor 8 gives 501.
    return cv::Size(width / factor + (width % factor != 0), height / factor + (height % factor != 0));
}

bool CThumbnailCreator::ResizeReducedRegion(const cv::Mat& reduced, int width, int height, int factor,
                                            const cv::Rect& region, const cv::Size& target, std::vector<char>& out,
                                            const ThumbnailRequest& job)
{
    // A failed decode gives an empty picture, which fails this check too, so the caller falls back
    // to a full decode.
    if (reduced.size() != ReducedSize(width, height, factor))
        return false;
    cv::Rect mapped;
    MapSpan(region.x, region.width, width, reduced.cols, mapped.x, mapped.width);
    MapSpan(region.y, region.height, height, reduced.rows, mapped.y, mapped.height);
    // The intersection keeps the mapped cut inside the reduced picture when rounding runs past its
    // edge.
    ResizeRegion(reduced, mapped & cv::Rect(0, 0, reduced.cols, reduced.rows), target, out, job);
    return true;
}

void CThumbnailCreator::ResizeToOur(const cv::Mat& image, std::vector<char>& out, const ThumbnailRequest& job)
{
    out.clear();
    cv::Rect region;
    cv::Size target;
    if (image.empty() || !ComputeGeometry(image.cols, image.rows, job, region, target))
        return;
    ResizeRegion(image, region, target, out, job);
}

void CThumbnailCreator::ResizeRegion(const cv::Mat& image, const cv::Rect& region, const cv::Size& target,
                                     std::vector<char>& out, const ThumbnailRequest& job)
{
    out.clear();
    cv::Mat resized;
    cv::resize(image(region), resized, target, 0, 0, cv::INTER_AREA);
    std::vector<uchar> encoded;
    if (!cv::imencode(job.extension, resized, encoded, job.encodeParams))
        return;
    out.assign(encoded.begin(), encoded.end());
}
