#pragma once
#include <string>
#include <vector>

#include <opencv2/core.hpp>

class CMSThumbnail;

// Makes the encoded thumbnail of one job; the makers keep no state.
class CThumbnailCreator {
public:
    virtual ~CThumbnailCreator() = default;

    virtual bool Create(std::vector<char>& out, const CMSThumbnail* job) = 0;

    // Cuts the centred square (scale 0) or takes the whole picture (display fit), resizes it
    // with area interpolation and encodes it with the job's format into out; out stays empty
    // when no thumbnail can be made.
    void ResizeToOur(const cv::Mat& image, std::vector<char>& out, const CMSThumbnail* job);

    // Where the thumbnail of a cols x rows picture is cut from and the size it gets; false
    // when a side of that size comes out as 0.
    static bool ComputeGeometry(int cols, int rows, const CMSThumbnail* job, cv::Rect& region, cv::Size& target);

protected:
    static void ResizeRegion(const cv::Mat& image, const cv::Rect& region, const cv::Size& target,
                             std::vector<char>& out, const CMSThumbnail* job);
};

// Photos and screenshots. A picture is decoded only when its header gives its size
// (ReadPictureSize) and that is at most 100 megapixels. A JPEG much larger than its thumbnail is
// decoded at a half, a quarter or an eighth of its size; the cut and the thumbnail's size still
// follow from its full dimensions.
class CImageThumbnailCreator : public CThumbnailCreator {
public:
    bool Create(std::vector<char>& out, const CMSThumbnail* job) override;

private:
    // False when the file is no JPEG worth decoding small or the decode disagrees with its header.
    static bool CreateFromReducedJpeg(const std::string& file, std::vector<char>& out, const CMSThumbnail* job);
};

// Videos: the frame with the longest encoding among those at 0, 10, 20, 30 and 40 percent.
class CVideoThumbnailCreator : public CThumbnailCreator {
public:
    bool Create(std::vector<char>& out, const CMSThumbnail* job) override;
};
