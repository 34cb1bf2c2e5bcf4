#pragma once
#include <cstdint>

// Width and height of the picture open as fd, as its header gives them, read without decoding
// it (pread: the descriptor's offset stays). Formats are told by their signature as cv::imread
// tells them: JPEG (as WalkJpeg reads it), PNG, BMP, WebP, TIFF (also BigTIFF), the portable
// bitmap family P1 to P6 and Sun raster.
// False for any other format and for a header that is damaged or gives no positive size.
bool ReadPictureSize(int fd, std::int64_t& width, std::int64_t& height);
