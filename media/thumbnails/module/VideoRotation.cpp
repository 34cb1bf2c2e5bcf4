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

bool Near(double angle, double quarter) { return std::fabs(angle - quarter) < kAngleTolerance; }

} // namespace

DisplayTurn DisplayRotation(const AVStream* stream)
{
    size_t size = 0;
    const std::uint8_t* side = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
    if (!side || size < 9 * sizeof(std::int32_t))
        return DisplayTurn();
    const std::int32_t* matrix = reinterpret_cast<const std::int32_t*>(side);
    // The matrix's angle counts counterclockwise; taken clockwise into [0, 360).
    double clockwise = -std::round(av_display_rotation_get(matrix));
    if (!std::isfinite(clockwise))
        return DisplayTurn();
    clockwise -= 360 * std::floor(clockwise / 360 + 0.9 / 360);
    // The signs of the matrix's entries tell a mirror, as FFmpeg's transpose and flips read them.
    if (Near(clockwise, 90))
        return DisplayTurn{90, matrix[3] > 0};
    if (Near(clockwise, 270))
        return DisplayTurn{270, matrix[3] < 0};
    if (Near(clockwise, 180)) {
        const bool left = matrix[0] < 0, up = matrix[4] < 0;
        return left == up ? DisplayTurn{left ? 180 : 0, false} : DisplayTurn{up ? 180 : 0, true};
    }
    if (Near(clockwise, 0))
        return DisplayTurn{matrix[4] < 0 ? 180 : 0, matrix[4] < 0};
    return DisplayTurn();
}

cv::Size TurnedSize(const cv::Size& size, const DisplayTurn& turn)
{
    return turn.rotation == 90 || turn.rotation == 270 ? cv::Size(size.height, size.width) : size;
}

void TurnClockwise(cv::Mat& picture, const DisplayTurn& turn)
{
    cv::Mat turned;
    switch (turn.rotation) {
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
        turned = picture;
        break;
    }
    if (turn.mirrored)
        cv::flip(turned, picture, 1);
    else
        picture = turned;
}
