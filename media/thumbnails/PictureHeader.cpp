/*
 * Reads a picture's width and height from its header with pread, without decoding it.
 * ReadPictureSize reads the first 4096 bytes once into a Bytes buffer, picks the format by its
 * leading signature and hands the buffer to that format's parser. Each parser reads fixed fields
 * through Bytes, guarded by Has, and passes them to Sized, which refuses zero sides and sides over
 * INT32_MAX. JPEG is handed to WalkJpeg. TIFF alone reads more from the descriptor, because its
 * first directory may lie anywhere in the file.
 */
#include "media/thumbnails/PictureHeader.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <unistd.h>
#include <vector>

#include "media/thumbnails/JpegMarkers.h"

namespace {

// Enough for every fixed header below and for the text header of a portable bitmap.
constexpr size_t kHeadBytes = 4096;
// More digits than any side of a real picture has.
constexpr size_t kMaxDigits = 10;
// Tags of a TIFF directory entry, and more entries than a real first directory has.
constexpr std::uint16_t kTagImageWidth = 256;
constexpr std::uint16_t kTagImageLength = 257;
constexpr std::uint64_t kMaxTiffEntries = 4096;

class Bytes {
public:
    explicit Bytes(std::vector<unsigned char> data) : m_data(std::move(data)) {}

    // Written as count <= size - offset, after offset <= size, so a huge offset or count cannot
    // overflow a sum. With 4096 bytes, Has(4090, 8) is false and Has(4096, 0) is true.
    bool Has(size_t offset, size_t count) const { return offset <= m_data.size() && count <= m_data.size() - offset; }
    bool Starts(const char* text, size_t offset = 0) const
    {
        const size_t length = std::strlen(text);
        return Has(offset, length) && std::memcmp(&m_data[offset], text, length) == 0;
    }
    // Least significant byte first: the loop walks from the last byte down, so bytes 0x34 0x12
    // with count 2 give 0x1234. Nothing is checked here: callers test Has before reading.
    std::uint64_t Little(size_t offset, size_t count) const
    {
        std::uint64_t value = 0;
        for (size_t i = count; i-- > 0;)
            value = value << 8 | m_data[offset + i];
        return value;
    }
    // Most significant byte first: the same bytes 0x34 0x12 give 0x3412.
    std::uint64_t Big(size_t offset, size_t count) const
    {
        std::uint64_t value = 0;
        for (size_t i = 0; i < count; ++i)
            value = value << 8 | m_data[offset + i];
        return value;
    }
    unsigned char At(size_t offset) const { return m_data[offset]; }
    size_t Size() const { return m_data.size(); }

private:
    std::vector<unsigned char> m_data;
};

// Loops because pread may return fewer bytes than asked. It retries on EINTR and stops at end of
// file or on any other error. It returns only the bytes it got, so callers check the length with
// Has. An offset past what off_t can hold ends the read with what was read so far.
std::vector<unsigned char> ReadAt(int fd, std::uint64_t offset, size_t count)
{
    std::vector<unsigned char> data(count);
    size_t done = 0;
    while (done < count && offset + done <= std::uint64_t(INT64_MAX)) {
        const ssize_t got = pread(fd, data.data() + done, count - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        done += static_cast<size_t>(got);
    }
    data.resize(done);
    return data;
}

// Writes the outputs only when both sides lie in 1..INT32_MAX, so a false result leaves width and
// height as they were.
bool Sized(std::uint64_t w, std::uint64_t h, std::int64_t& width, std::int64_t& height)
{
    if (w == 0 || h == 0 || w > INT32_MAX || h > INT32_MAX)
        return false;
    width = static_cast<std::int64_t>(w);
    height = static_cast<std::int64_t>(h);
    return true;
}

bool PngSize(const Bytes& head, std::int64_t& width, std::int64_t& height)
{
    // IHDR follows the 8-byte signature and its own 4-byte length, so its name starts at 12. Its
    // big-endian width and height start at 16 and 20.
    return head.Starts("IHDR", 12) && head.Has(16, 8) && Sized(head.Big(16, 4), head.Big(20, 4), width, height);
}

bool BmpSize(const Bytes& head, std::int64_t& width, std::int64_t& height)
{
    if (!head.Has(14, 12))
        return false;
    // A header size of 12 at offset 14 selects 16-bit sides at 18 and 20. Any other header size
    // has signed 32-bit sides at 18 and 22.
    if (head.Little(14, 4) == 12)
        return Sized(head.Little(18, 2), head.Little(20, 2), width, height);
    const std::int32_t w = static_cast<std::int32_t>(head.Little(18, 4));
    // INT32_MIN is refused because its negation does not fit in 32 bits.
    const std::int32_t h = static_cast<std::int32_t>(head.Little(22, 4));
    // A negative height is a picture stored top-down.
    return w > 0 && h != INT32_MIN && Sized(std::uint64_t(w), std::uint64_t(h < 0 ? -h : h), width, height);
}

// The chunk name after the 12-byte RIFF header picks the layout. VP8 has 14-bit sides at 26 and
// 28, with the top two bits masked off. VP8L packs width-1 and height-1 as two 14-bit fields from
// offset 21; for example, bits 0x0000C0FF give 256 by 4. VP8X stores width-1 and height-1 as
// 24-bit values at 24 and 27.
bool WebpSize(const Bytes& head, std::int64_t& width, std::int64_t& height)
{
    if (head.Starts("VP8 ", 12) && head.Has(20, 10))
        return Sized(head.Little(26, 2) & 0x3FFF, head.Little(28, 2) & 0x3FFF, width, height);
    if (head.Starts("VP8L", 12) && head.Has(21, 4)) {
        const std::uint64_t bits = head.Little(21, 4);
        return Sized((bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1, width, height);
    }
    if (head.Starts("VP8X", 12) && head.Has(24, 6))
        return Sized(head.Little(24, 3) + 1, head.Little(27, 3) + 1, width, height);
    return false;
}

bool SunRasterSize(const Bytes& head, std::int64_t& width, std::int64_t& height)
{
    // Big-endian 32-bit width and height right after the 4-byte signature.
    return head.Has(4, 8) && Sized(head.Big(4, 4), head.Big(8, 4), width, height);
}

// The next decimal number of a portable bitmap header, white space and comments skipped.
bool NextNumber(const Bytes& head, size_t& at, std::uint64_t& value)
{
    // A '#' skips to the end of its line; the newline is then skipped as white space.
    while (at < head.Size() && (std::isspace(head.At(at)) || head.At(at) == '#')) {
        if (head.At(at) == '#') {
            while (at < head.Size() && head.At(at) != '\n')
                ++at;
        } else {
            ++at;
        }
    }
    value = 0;
    size_t digits = 0;
    // At most 10 digits are taken, so the value stays below 10^10 and cannot overflow; an 11th
    // digit fails the parse.
    for (; at < head.Size() && std::isdigit(head.At(at)); ++at, ++digits) {
        if (digits == kMaxDigits)
            return false;
        value = value * 10 + (head.At(at) - '0');
    }
    // The number must have a digit and a byte after it. A number that runs to the end of the
    // 4096-byte head, and may be cut off there, is refused.
    return digits > 0 && at < head.Size();
}

bool PortableBitmapSize(const Bytes& head, std::int64_t& width, std::int64_t& height)
{
    // Starts at the white space the caller checked. For example, "P6\n# x\n640 480\n" gives 640 by
    // 480.
    size_t at = 2;
    std::uint64_t w = 0, h = 0;
    return NextNumber(head, at, w) && NextNumber(head, at, h) && Sized(w, h, width, height);
}

// The width and length entries of the first directory of a TIFF file.
bool TiffSize(int fd, const Bytes& head, std::int64_t& width, std::int64_t& height)
{
    // 'MM' means big-endian fields and 'II' little-endian; ReadPictureSize lets only these two
    // through.
    const bool big = head.At(0) == 'M';
    const auto read = [big](const Bytes& bytes, size_t offset, size_t count) {
        return big ? bytes.Big(offset, count) : bytes.Little(offset, count);
    };
    // Version 42 is classic TIFF, with a 4-byte directory offset at 4. Version 43 is BigTIFF,
    // which must give an offset size of 8 at 4 and then an 8-byte directory offset at 8.
    const std::uint64_t version = read(head, 2, 2);
    if (version != 42 && version != 43)
        return false;
    const bool bigTiff = version == 43;
    if (bigTiff && !(head.Has(4, 12) && read(head, 4, 2) == 8))
        return false;
    // Classic entries are 12 bytes after a 2-byte count, with the value at 8. BigTIFF entries are
    // 20 bytes after an 8-byte count, with the value at 12.
    const size_t countSize = bigTiff ? 8 : 2, entrySize = bigTiff ? 20 : 12, valueOffset = bigTiff ? 12 : 8;
    const std::uint64_t directory = bigTiff ? read(head, 8, 8) : read(head, 4, 4);

    // The directory is read from the descriptor, because its offset may point past the head.
    const Bytes count(ReadAt(fd, directory, countSize));
    if (!count.Has(0, countSize))
        return false;
    const std::uint64_t entries = read(count, 0, countSize);
    std::uint64_t w = 0, h = 0;
    // Stops once both sides are found, at the entry count, or after 4096 entries, which bounds the
    // reads a bogus count can cause. An entry cut short by end of file fails the whole size.
    for (std::uint64_t i = 0; i < entries && i < kMaxTiffEntries && (w == 0 || h == 0); ++i) {
        const Bytes entry(ReadAt(fd, directory + countSize + i * entrySize, entrySize));
        if (!entry.Has(0, entrySize))
            return false;
        const std::uint64_t tag = read(entry, 0, 2), type = read(entry, 2, 2);
        // SHORT, LONG and (BigTIFF) LONG8 values stand in the entry itself.
        const size_t size = type == 3 ? 2 : type == 4 ? 4 : type == 16 && bigTiff ? 8 : 0;
        if (size == 0 || (tag != kTagImageWidth && tag != kTagImageLength))
            continue;
        (tag == kTagImageWidth ? w : h) = read(entry, valueOffset, size);
    }
    // A missing width or length tag leaves that side 0, and Sized refuses it.
    return Sized(w, h, width, height);
}

} // namespace

bool ReadPictureSize(int fd, std::int64_t& width, std::int64_t& height)
{
    const Bytes head(ReadAt(fd, 0, kHeadBytes));
    // JPEG is walked from the descriptor rather than from the head, since its markers before the
    // frame header can run past 4096 bytes. The size counts only when the walk ends in eRead.
    if (head.Starts("\xFF\xD8\xFF")) {
        JpegLayout layout;
        return WalkJpeg(fd, 0, layout) == JpegWalk::eRead &&
               Sized(std::uint64_t(layout.width), std::uint64_t(layout.height), width, height);
    }
    if (head.Starts("\x89PNG\r\n\x1A\n"))
        return PngSize(head, width, height);
    if (head.Starts("BM"))
        return BmpSize(head, width, height);
    if (head.Starts("RIFF") && head.Starts("WEBP", 8))
        return WebpSize(head, width, height);
    if (head.Starts("\x59\xA6\x6A\x95"))
        return SunRasterSize(head, width, height);
    // The portable bitmap family: 'P', a digit from 1 to 6, then white space.
    if (head.Has(0, 3) && head.At(0) == 'P' && head.At(1) >= '1' && head.At(1) <= '6' && std::isspace(head.At(2)))
        return PortableBitmapSize(head, width, height);
    // Requires 8 bytes, enough for the byte order, version and classic directory offset that
    // TiffSize reads.
    if (head.Has(0, 8) && (head.Starts("II") || head.Starts("MM")))
        return TiffSize(fd, head, width, height);
    return false;
}
