#pragma once
#include <string>

namespace testing_support {

// One row y of a width-pixel picture like a phone's photo, as RGB bytes into rgb (3 x width):
// soft colour fields with a fine grain, which costs an encoder and a decoder what a photo does.
void PhonePhotoRow(int width, int y, unsigned char* rgb);

// Writes that picture, width x height, as a phone does: a JPEG of quality 92 in 4:2:0, baseline
// or progressive (libjpeg's own progression of 10 scans), with an EXIF APP1 segment giving
// orientation first. false when the file cannot be written.
bool WritePhonePhoto(const std::string& path, int width, int height, bool progressive, int orientation);

// Writes that picture as an 8-bit RGB PNG whose rows are all Paeth-filtered, as encoders choose
// for photos and what costs a decoder most, deflated at level 1. false when it cannot be written.
bool WritePhotoPng(const std::string& path, int width, int height);

} // namespace testing_support
