#pragma once
#include <vector>

// The orientation entry of IFD0 of an APP1 payload ("Exif\0\0" and a TIFF header); 1 (as
// stored) when there is none or the data is damaged.
int ExifOrientation(const std::vector<unsigned char>& app1);
