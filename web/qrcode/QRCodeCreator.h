#pragma once
#include <string>

// Writes a text as a QR code picture: level H, 8-bit mode, the smallest version that holds
// it; 4 x 4 pixels a module, black on white, no quiet zone, so w modules give 4w x 4w pixels.
// The file format follows the path's extension (".png" a PNG).
class CQRCodeCreator {
public:
    // True when the picture was written to path. False when the text does not fit a symbol,
    // the picture's memory cannot be had (logged) or the file cannot be written; no file is
    // left at path then, unless one was there before.
    bool CreateQRpng(const std::string& text, const std::string& path);
};
