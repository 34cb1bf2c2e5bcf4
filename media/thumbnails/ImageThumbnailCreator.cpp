/*
 * Makes a picture's thumbnail from an open descriptor. The whole file is read into memory once.
 * When the picture is a JPEG of known size whose cut-out is at least twice the target on both
 * sides, it is decoded at 1/2, 1/4 or 1/8 scale and the cut-out is mapped onto the reduced
 * picture. Otherwise the same bytes are decoded at full size. ComputeGeometry supplies the cut-out
 * and target, and ResizeRegion or ResizeToOur scale the result into out.
 */
#include "media/thumbnails/ThumbnailCreator.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <sys/stat.h>
#include <unistd.h>

#include <opencv2/imgcodecs.hpp>

namespace {

// The largest JPEG decode reduction that keeps the cut-out at least as large as the target.
int ReductionFactor(const cv::Rect& region, const cv::Size& target)
{
    // The largest factor is tried first. A 900x700 cut-out for a 120x90 target fails 8 (960 > 900)
    // but passes 4 (480 and 360), so it gives 4.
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
    // Example: 1001 / 2 gives 501.
    return value / divisor + (value % divisor != 0);
}

// A span [begin, begin + length) of a side of `full` pixels, on the same side decoded as `reduced`.
void MapSpan(int begin, int length, int full, int reduced, int& mappedBegin, int& mappedLength)
{
    // Both ends are scaled with rounding to nearest. Begin 100 of 1000 full pixels onto a
    // 250-pixel side gives (100*250*2+1000)/2000 = 25. The length is kept at least 1, so a thin
    // span never vanishes.
    const std::int64_t first = (std::int64_t(begin) * reduced * 2 + full) / (std::int64_t(full) * 2);
    const std::int64_t last = (std::int64_t(begin + length) * reduced * 2 + full) / (std::int64_t(full) * 2);
    mappedBegin = static_cast<int>(first);
    mappedLength = std::max(1, static_cast<int>(last - first));
}

// The whole content of the open file; false when it cannot be read.
bool ReadWhole(int fd, std::vector<uchar>& bytes)
{
    bytes.clear();
    struct stat status;
    if (fstat(fd, &status) != 0)
        return false;
    // pread at rising offsets leaves the descriptor's own offset unchanged. A file shorter than
    // fstat reported ends the loop early, and the vector shrinks to what was read.
    bytes.resize(static_cast<size_t>(status.st_size));
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t got = pread(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        done += static_cast<size_t>(got);
    }
    bytes.resize(done);
    // An empty file counts as unreadable.
    return done != 0;
}

} // namespace

bool CImageThumbnailCreator::CreateFromReducedJpeg(const std::vector<uchar>& file, std::vector<char>& out,
                                                   const ThumbnailRequest& job)
{
    const int width = job.jpegWidth, height = job.jpegHeight;
    cv::Rect region;
    cv::Size target;
    if (!ComputeGeometry(width, height, job, region, target))
        return false;
    const int factor = ReductionFactor(region, target);
    if (factor == 1)
        return false;
    const cv::Mat picture = cv::imdecode(file, ReducedFlag(factor));
    // An empty Mat from a failed decode, or a size other than the rounded-up one (1001 wide at
    // factor 2 must give 501), would make the mapped rectangle wrong, so the full decode is used
    // instead.
    if (picture.cols != DivideRoundingUp(width, factor) || picture.rows != DivideRoundingUp(height, factor))
        return false;
    cv::Rect reduced;
    MapSpan(region.x, region.width, width, picture.cols, reduced.x, reduced.width);
    MapSpan(region.y, region.height, height, picture.rows, reduced.y, reduced.height);
    // Intersecting with the decoded picture keeps rounding at the far edge from reaching past it.
    ResizeRegion(picture, reduced & cv::Rect(0, 0, picture.cols, picture.rows), target, out, job);
    return true;
}

bool CImageThumbnailCreator::Create(std::vector<char>& out, const ThumbnailRequest& job)
{
    std::vector<uchar> file;
    if (!ReadWhole(job.fd, file))
        return false;
    // Whenever the reduced path declines, the bytes already in memory are decoded again rather
    // than read again.
    if (CreateFromReducedJpeg(file, out, job))
        return true;
    const cv::Mat picture = cv::imdecode(file, cv::IMREAD_COLOR);
    if (picture.empty())
        return false;
    ResizeToOur(picture, out, job);
    return true;
}
