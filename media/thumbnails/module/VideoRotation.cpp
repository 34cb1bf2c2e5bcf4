#include "media/thumbnails/module/VideoRotation.h"

#include <cmath>
#include <cstdint>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/display.h>
}

namespace {

// How far from a quarter turn an angle may lie and still count as one, in degrees.
constexpr double kAngleTolerance = 1.0;

} // namespace

int DisplayRotation(const AVStream* stream)
{
    size_t size = 0;
    const std::uint8_t* matrix = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
    if (!matrix || size < 9 * sizeof(std::int32_t))
        return 0;
    // The matrix's angle counts counterclockwise.
    const double counterclockwise = av_display_rotation_get(reinterpret_cast<const std::int32_t*>(matrix));
    if (!std::isfinite(counterclockwise))
        return 0;
    double clockwise = std::fmod(-counterclockwise, 360.0);
    if (clockwise < 0)
        clockwise += 360.0;
    for (const int quarter : {90, 180, 270}) {
        if (std::fabs(clockwise - quarter) < kAngleTolerance)
            return quarter;
    }
    return 0;
}

cv::Size TurnedSize(const cv::Size& size, int rotation)
{
    return rotation == 90 || rotation == 270 ? cv::Size(size.height, size.width) : size;
}

void TurnClockwise(cv::Mat& picture, int rotation)
{
    cv::Mat turned;
    switch (rotation) {
    case 90:
        cv::rotate(picture, turned, cv::ROTATE_90_CLOCKWISE);
        break;
    case 180:
        cv::rotate(picture, turned, cv::ROTATE_180);
        break;
    case 270:
        cv::rotate(picture, turned, cv::ROTATE_90_COUNTERCLOCKWISE);
        break;
    default:
        return;
    }
    picture = turned;
}
