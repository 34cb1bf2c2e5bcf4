#pragma once
#include <cstdint>
#include <string>
#include <vector>

// What the thumbnail module is asked for: the thumbnail of one stored photo, screenshot or
// video. Plain data, so that the module needs nothing of the service but this header.
struct ThumbnailRequest {
    // The stored file, open for reading; the maker reads it from its start and leaves it open.
    int fd = -1;
    bool video = false;
    // The centred 200x200 square; otherwise the whole picture fitted to the display.
    bool square = true;
    int displayWidth = 0;
    int displayHeight = 0;
    // ".jpg" or ".png", and OpenCV's encoder parameters for it.
    std::string extension;
    std::vector<int> encodeParams;
    // The size a JPEG's markers give (WalkJpeg); 0 x 0 for any other picture.
    int jpegWidth = 0;
    int jpegHeight = 0;
    // The picture's pixels by its header and the scans of a JPEG (1 for other pictures), which
    // size the CPU time the worker may spend on it; 0 for a video.
    std::int64_t pixels = 0;
    int scans = 1;
};

// A decoded picture or video frame of more pixels is not made: its decode alone would take
// gigabytes. A JPEG decoded at a half, a quarter or an eighth of its sides is bounded by that
// reduced frame, any other picture by its full size.
constexpr std::int64_t kMaxThumbnailPixels = 100000000;

// Makes encoded thumbnails; the module keeps one for the whole process and it keeps no state.
// The thumbnail worker calls it for one request at a time.
class IThumbnailMaker {
public:
    // Fills out with the encoded thumbnail; out is empty when none can be made. Reads the file
    // from the disk through the descriptor alone. Throws nothing.
    virtual void Make(const ThumbnailRequest& request, std::vector<char>& out) = 0;

protected:
    ~IThumbnailMaker() = default;
};

// The module's file name beside the executable, and its C entry point (a ThumbnailMakerEntry).
constexpr char kThumbnailModuleFile[] = "korvelsync-thumbnails.so";
constexpr char kThumbnailMakerEntry[] = "KorvelThumbnailMaker";
using ThumbnailMakerEntry = IThumbnailMaker* (*)();
