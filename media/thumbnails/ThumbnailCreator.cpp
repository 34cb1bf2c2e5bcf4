/*
 * Turns a decoded picture into an encoded thumbnail. ResizeToOur refuses an empty picture and gets
 * the source region and target size from ComputeGeometry. ResizeRegion then scales that region
 * with area interpolation and encodes it with the request's extension and parameters. An empty
 * output means no thumbnail.
 */
#include "media/thumbnails/ThumbnailCreator.h"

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
    return std::clamp(side, kMinDisplaySide, kMaxDisplaySide);
}

} // namespace

// A square request takes the largest centred square: 300x200 gives a region at x 50, 200 wide.
// Otherwise the whole picture is scaled so its longer side equals the larger clamped display side.
// For example, 4000x3000 on a 1080x1920 display gives a fit of 1920 and a target of 1920x1440. The
// arithmetic is 64-bit, so cols * fit cannot overflow.
bool CThumbnailCreator::ComputeGeometry(int cols, int rows, const ThumbnailRequest& job, cv::Rect& region,
                                        cv::Size& target)
{
    if (cols <= 0 || rows <= 0)
        return false;
    if (job.square) {
        if (cols > rows)
            region = cv::Rect((cols - rows) / 2, 0, rows, rows);
        else
            region = cv::Rect(0, (rows - cols) / 2, cols, cols);
        target = cv::Size(kSquareSide, kSquareSide);
        return true;
    }
    const std::int64_t fit = std::max(BoundedDisplaySide(job.displayWidth),
                                      BoundedDisplaySide(job.displayHeight));
    const std::int64_t longer = std::max(cols, rows);
    region = cv::Rect(0, 0, cols, rows);
    target = cv::Size(static_cast<int>(cols * fit / longer), static_cast<int>(rows * fit / longer));
    // A very thin picture can round its short side to 0; 10000x1 fitted to 1920 gives height 0 and
    // is refused.
    return target.width > 0 && target.height > 0;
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
    // image(region) is a view into the picture, not a copy. INTER_AREA averages source pixels,
    // which suits shrinking.
    cv::resize(image(region), resized, target, 0, 0, cv::INTER_AREA);
    std::vector<uchar> encoded;
    if (!cv::imencode(job.extension, resized, encoded, job.encodeParams))
        return;
    out.assign(encoded.begin(), encoded.end());
}
