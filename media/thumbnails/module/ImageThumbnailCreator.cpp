/*
 * Makes a still picture's thumbnail from the file's bytes. A JPEG much larger than its thumbnail
 * is decoded by OpenCV at a half, quarter or eighth of its size. Anything else, or a reduced
 * decode that fails, is decoded whole, but only if its header size stays within
 * kMaxThumbnailPixels.
 */
#include "media/thumbnails/module/ThumbnailCreator.h"

#include <cerrno>
#include <cstdint>
#include <sys/stat.h>
#include <unistd.h>

#include <opencv2/imgcodecs.hpp>

namespace {

// Any factor other than 8 or 4 gets the halving flag; callers never pass 1.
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

// The whole content of the open file; false when it cannot be read.
bool ReadWhole(int fd, std::vector<uchar>& bytes)
{
    bytes.clear();
    struct stat status;
    if (fstat(fd, &status) != 0)
        return false;
    // The buffer is sized from fstat and filled with pread from offset 0, so the descriptor's own
    // offset is left alone. A file that shrinks keeps what was read, and an empty one gives false.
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
    const cv::Size reduced = ReducedSize(width, height, factor);
    // Factor 1 saves nothing, so Create decodes the whole file instead. Example: 4000 x 3000 with
    // a 500 x 300 display gives target 500 x 375, factor 8, and a 500 x 375 decode.
    if (factor == 1 || std::int64_t(reduced.width) * reduced.height > kMaxThumbnailPixels)
        return false;
    const cv::Mat picture = cv::imdecode(file, ReducedFlag(factor));
    return ResizeReducedRegion(picture, width, height, factor, region, target, out, job);
}

bool CImageThumbnailCreator::Create(std::vector<char>& out, const ThumbnailRequest& job)
{
    std::vector<uchar> file;
    if (!ReadWhole(job.fd, file))
        return false;
    if (CreateFromReducedJpeg(file, out, job))
        return true;
    // A JPEG that is not decoded reduced is bounded by its full size.
    if (std::int64_t(job.jpegWidth) * job.jpegHeight > kMaxThumbnailPixels)
        return false;
    const cv::Mat picture = cv::imdecode(file, cv::IMREAD_COLOR);
    if (picture.empty())
        return false;
    ResizeToOur(picture, out, job);
    return true;
}
