#pragma once
#include <string>

namespace testing_support {

// A valid progressive JPEG of a plain grey picture, width x height, three components, in
// scans scans (2 or more): one DC scan of all three, then single-coefficient AC scans, each
// coefficient first at the lowest bit precision and then refined bit by bit; past 2647 scans,
// each coefficient's last refinement again, which libjpeg decodes with a warning. Every AC scan
// is a few end-of-band runs over the whole picture, so the file stays small while its decoder
// visits every block once per scan.
std::string ManyScanJpeg(int width, int height, int scans);

} // namespace testing_support
