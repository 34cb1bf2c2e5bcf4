/*
 * Draws a photo-like RGB picture row by row and encodes it with libjpeg as a JPEG carrying an EXIF
 * orientation, or with libpng as a PNG. Each cell corner gets a hashed colour per channel, pixels
 * blend the four corners of their cell bilinearly and a small hashed grain is added, so the same
 * size always gives the same pixels.
 */
#include "common/PhonePhoto.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include <jpeglib.h>
#include <png.h>

namespace testing_support {

namespace {

// The side of the cells whose corner colours the fields blend.
constexpr int kCell = 97;
constexpr int kQuality = 92;

// Mixes both coordinates by multiplying, xor-ing and shifting into one 32-bit value, so
// neighbouring inputs give unrelated bits.
std::uint32_t Hash(std::uint32_t x, std::uint32_t y)
{
    std::uint32_t h = x * 0x9E3779B1u ^ (y + 0x7F4A7C15u) * 0x85EBCA77u;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    return h;
}

// The channel is folded into x, so each channel of a corner hashes apart: corner (2, 5) uses
// Hash(6, 5) for red and Hash(7, 5) for green.
int Corner(int cx, int cy, int channel) { return static_cast<int>(Hash(cx * 3 + channel, cy) & 0xFF); }

std::string ExifOrientationSegment(int orientation)
{
    // "Exif\0\0", a big-endian TIFF header, IFD0 of one entry: orientation, SHORT, 1 value.
    const unsigned char tiff[] = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1,
                                  0, static_cast<unsigned char>(orientation), 0, 0, 0, 0, 0, 0};
    return std::string("Exif\0\0", 6) + std::string(reinterpret_cast<const char*>(tiff), sizeof(tiff));
}

} // namespace

void PhonePhotoRow(int width, int y, unsigned char* rgb)
{
    const int cy = y / kCell, fy = y % kCell;
    for (int x = 0; x < width; ++x) {
        const int cx = x / kCell, fx = x % kCell;
        // The low four bits, less 8, give a grain from -8 to 7.
        const int grain = static_cast<int>(Hash(x, y) & 0x0F) - 8;
        for (int c = 0; c < 3; ++c) {
            // Bilinear weights: at fx = 0 only the left corner counts, and each further column
            // moves one part in kCell towards the right corner.
            const int top = Corner(cx, cy, c) * (kCell - fx) + Corner(cx + 1, cy, c) * fx;
            const int bottom = Corner(cx, cy + 1, c) * (kCell - fx) + Corner(cx + 1, cy + 1, c) * fx;
            // Dividing by kCell * kCell undoes both weightings: at fx = fy = 0 the value is
            // Corner(cx, cy, c) * 97 * 97 / 9409, the corner itself, plus grain.
            const int value = (top * (kCell - fy) + bottom * fy) / (kCell * kCell) + grain;
            // The grain can push a value past 0 or 255, so it is clamped into a byte.
            rgb[3 * x + c] = static_cast<unsigned char>(value < 0 ? 0 : value > 255 ? 255 : value);
        }
    }
}

bool WritePhonePhoto(const std::string& path, int width, int height, bool progressive, int orientation)
{
    // The FILE is closed by fclose when the pointer goes out of scope, on every return.
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "wb"), std::fclose);
    if (!file)
        return false;
    jpeg_compress_struct cinfo;
    jpeg_error_mgr errors;
    // libjpeg's standard error handler ends the program on a fatal error, so no step below checks
    // a result.
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, file.get());
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    // The defaults sample the chroma 2x2: 4:2:0.
    jpeg_set_defaults(&cinfo);
    // TRUE limits the quantisation tables to baseline values.
    jpeg_set_quality(&cinfo, kQuality, TRUE);
    if (progressive)
        jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    const std::string exif = ExifOrientationSegment(orientation);
    // libjpeg takes markers only after jpeg_start_compress and before the first scanline, so the
    // EXIF segment sits right after the headers it writes.
    jpeg_write_marker(&cinfo, JPEG_APP0 + 1, reinterpret_cast<const JOCTET*>(exif.data()),
                      static_cast<unsigned>(exif.size()));
    std::vector<unsigned char> row(size_t(width) * 3);
    for (int y = 0; y < height; ++y) {
        PhonePhotoRow(width, y, row.data());
        JSAMPROW rows[] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    // Flushing before fclose brings buffered write errors out while the result can still report
    // them.
    return std::fflush(file.get()) == 0 && !std::ferror(file.get());
}

bool WritePhotoPng(const std::string& path, int width, int height)
{
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "wb"), std::fclose);
    if (!file)
        return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // libpng long-jumps back here on any later error; png_destroy_write_struct accepts the null
    // pointers left by a failed create.
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, file.get());
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // PNG_FILTER_PAETH alone forces the Paeth filter on every row.
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_PAETH);
    png_set_compression_level(png, 1);
    png_write_info(png, info);
    std::vector<unsigned char> row(size_t(width) * 3);
    for (int y = 0; y < height; ++y) {
        PhonePhotoRow(width, y, row.data());
        png_write_row(png, row.data());
    }
    // Writes the trailing IEND chunk; nullptr adds no further info chunks.
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return std::fflush(file.get()) == 0 && !std::ferror(file.get());
}

} // namespace testing_support
