#pragma once
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "media/thumbnails/ThumbnailMaker.h"

// Makes the encoded thumbnail of one request; the makers keep no state.
class CThumbnailCreator {
public:
    virtual ~CThumbnailCreator() = default;

    // False when the file cannot be read or decoded; may throw cv::Exception.
    virtual bool Create(std::vector<char>& out, const ThumbnailRequest& job) = 0;

    // Cuts the centred square or takes the whole picture (display fit), resizes it
    // with area interpolation and encodes it with the job's format into out; out stays empty
    // when no thumbnail can be made.
    void ResizeToOur(const cv::Mat& image, std::vector<char>& out, const ThumbnailRequest& job);

    // Where the thumbnail of a cols x rows picture is cut from and the size it gets, no side
    // below 1 pixel; false when the picture has no pixels.
    static bool ComputeGeometry(int cols, int rows, const ThumbnailRequest& job, cv::Rect& region, cv::Size& target);

protected:
    // The largest decode reduction, 8, 4 or 2, that keeps region at least that many times as
    // large as target; 1 when none does.
    static int ReductionFactor(const cv::Rect& region, const cv::Size& target);
    // The size a width x height JPEG decodes to at 1/factor of its sides (rounded up).
    static cv::Size ReducedSize(int width, int height, int factor);
    // The region of a width x height picture resized to target and encoded into out, cut from
    // that picture decoded at 1/factor of its size (its sides rounded up); false, with nothing
    // made, when reduced is not of that size.
    static bool ResizeReducedRegion(const cv::Mat& reduced, int width, int height, int factor, const cv::Rect& region,
                                    const cv::Size& target, std::vector<char>& out, const ThumbnailRequest& job);
    static void ResizeRegion(const cv::Mat& image, const cv::Rect& region, const cv::Size& target,
                             std::vector<char>& out, const ThumbnailRequest& job);
};

// Photos and screenshots, whose header the service has read before asking, decoded from the
// file's bytes read whole. A JPEG much larger than its thumbnail is decoded at a half, a quarter
// or an eighth of its size; the cut and the thumbnail's size still follow from its full
// dimensions. No picture is decoded to a frame of over kMaxThumbnailPixels.
class CImageThumbnailCreator : public CThumbnailCreator {
public:
    bool Create(std::vector<char>& out, const ThumbnailRequest& job) override;

private:
    // False when the file is no JPEG worth decoding small or the decode disagrees with its header.
    static bool CreateFromReducedJpeg(const std::vector<uchar>& file, std::vector<char>& out,
                                      const ThumbnailRequest& job);
};

// Videos: the frame that ReadVideoFrame picks (the longest coded of those sampled at 0 to 40
// percent) and decodes from the handed descriptor; none over kMaxThumbnailPixels.
class CVideoThumbnailCreator : public CThumbnailCreator {
public:
    bool Create(std::vector<char>& out, const ThumbnailRequest& job) override;
};
