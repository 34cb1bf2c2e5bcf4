#pragma once
#include <opencv2/core.hpp>

struct AVStream;

// The clockwise turn, 0, 90, 180 or 270 degrees, that the stream's display matrix asks for its
// frames to be shown upright (a phone's portrait recording: 90); 0 without a matrix or for an
// angle that is no quarter turn.
int DisplayRotation(const AVStream* stream);

// The size of a picture of the given size once turned by rotation.
cv::Size TurnedSize(const cv::Size& size, int rotation);

// Turns picture clockwise by rotation, one of the values DisplayRotation gives.
void TurnClockwise(cv::Mat& picture, int rotation);
