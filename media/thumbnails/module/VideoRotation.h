#pragma once
#include <opencv2/core.hpp>

struct AVStream;

// How a stream's frames are to be shown upright: turned clockwise by rotation (0, 90, 180 or
// 270 degrees; a phone's portrait recording: 90), then, for a mirrored display matrix (one of
// negative determinant), flipped left to right.
struct DisplayTurn {
    int rotation = 0;
    bool mirrored = false;
};

// The turn the stream's display matrix asks for, as FFmpeg's own rotation reads it; none
// without a matrix or for an angle that is no quarter turn.
DisplayTurn DisplayRotation(const AVStream* stream);

// The size of a picture of the given size once turned.
cv::Size TurnedSize(const cv::Size& size, const DisplayTurn& turn);

// Turns, and flips, picture as turn asks.
void TurnClockwise(cv::Mat& picture, const DisplayTurn& turn);
