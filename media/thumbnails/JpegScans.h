#pragma once
#include <string>

// A progressive JPEG with more scans than this is not decoded: each scan, however few its bytes,
// has the decoder pass over every block of the picture. libjpeg's own progression has 10.
constexpr int kMaxJpegScans = 256;

// The scans of a progressive JPEG file, counted from its markers without decoding it, up to
// most + 1 (the file is read no further); 1 for a JPEG that is not progressive, after its first
// scan's header. 0 when the file is no JPEG or ends before a frame header and a scan.
int CountJpegScans(const std::string& file, int most);
