#pragma once
#include <string>

// Width and height of a JPEG file as cv::imread with flag 1 shows it (turned by the EXIF
// orientation of its first APP1 segment), read from its markers without decoding.
// False when the file does not start as a JPEG or has no frame header before its scan.
bool ReadJpegSize(const std::string& file, int& width, int& height);
