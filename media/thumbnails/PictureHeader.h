#pragma once
#include <cstdint>
#include <string>

// Width and height of a picture as its header gives them, read without decoding it. Formats
// are told by their signature as cv::imread tells them: JPEG, PNG, BMP, WebP, TIFF (also
// BigTIFF), the portable bitmap family P1 to P6 and Sun raster. False for any other format and
// for a header that is damaged or gives no positive size.
bool ReadPictureSize(const std::string& file, std::int64_t& width, std::int64_t& height);
