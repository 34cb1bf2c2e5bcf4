#pragma once
#include <cstdint>

// A progressive or multi-scan JPEG with more scans than this is not decoded: each scan, however
// few its bytes, has the decoder pass over every block of its components. libjpeg's own
// progression has 10.
constexpr int kMaxJpegScans = 256;

// The walk stops, and the file is refused, past this many bytes or marker segments: no photo
// has either, and the walk of a larger file would cost more than its refusal.
constexpr std::uint64_t kMaxJpegWalkBytes = std::uint64_t(256) << 20;
constexpr int kMaxJpegSegments = 4096;

// What the markers of a JPEG tell before it is decoded.
struct JpegLayout {
    // The frame's size as cv::imread with flag 1 shows it: turned by the EXIF orientation of
    // the first APP1 segment.
    int width = 0;
    int height = 0;
    bool progressive = false;
    // The scans the decoder reads, up to most + 1 (the walk goes no further).
    int scans = 0;
};

enum class JpegWalk {
    // The file does not start as a JPEG (FF D8 FF), so no JPEG decoder takes it.
    eNotJpeg,
    // A JPEG the walk cannot follow as libjpeg reads it: an unknown or unsupported marker, a
    // second frame header or SOI, a damaged frame, scan or restart header, a scan before the
    // frame, no scan before its end, or a walk over the bounds above.
    eRefused,
    eRead,
};

// Walks the markers of the file open as fd from its start (pread: the descriptor's offset
// stays), as libjpeg reads them: bytes between segments, fill bytes, stuffed zeros and restart
// markers are passed over, and a segment that libjpeg skips by its length (APPn, COM, DNL)
// with a length word of 0 or 1 is taken as empty. Every scan counts, up to most + 1; a file
// that is neither progressive nor has a first scan of fewer components than its frame is one
// scan, read no further, since libjpeg ends at any scan after it. Reads the disk.
JpegWalk WalkJpeg(int fd, int most, JpegLayout& layout);
