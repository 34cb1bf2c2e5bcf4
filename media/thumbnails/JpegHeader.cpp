/*
 * Finds a JPEG's displayed width and height by walking its marker segments from SOI to the first
 * SOS through an ifstream, without decoding. It keeps the size from the first frame header and the
 * orientation from the first APP1 segment, whose EXIF payload goes through a local TIFF reader.
 * Every other segment, including later frame headers and APP1 segments, is skipped by its length
 * word. Reaching EOI, the file's end or stray bytes before any scan makes the result false.
 */
#include "media/thumbnails/JpegHeader.h"

#include <cstdint>
#include <fstream>
#include <vector>

namespace {

constexpr int kMarkerSOI = 0xD8;
constexpr int kMarkerEOI = 0xD9;
constexpr int kMarkerSOS = 0xDA;
constexpr int kMarkerAPP1 = 0xE1;
constexpr int kMarkerTEM = 0x01;
constexpr std::uint16_t kTagOrientation = 0x0112;
constexpr std::uint16_t kTypeShort = 3;
// The APP1 payload starts with "Exif\0\0" before the TIFF header.
constexpr size_t kExifPrefix = 6;
// More segments than any real header has; ends the walk through a crafted file.
constexpr int kMaxSegments = 4096;

bool IsFrameHeader(int marker)
{
    // SOF0..SOF15 except DHT (C4), JPG (C8) and DAC (CC).
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

bool IsStandalone(int marker)
{
    // These markers carry no length word, so the walk reads the next marker right after them.
    return marker == kMarkerTEM || marker == kMarkerSOI || (marker >= 0xD0 && marker <= 0xD7);
}

class TiffReader {
public:
    TiffReader(const std::vector<unsigned char>& data, size_t start) : m_data(data), m_start(start) {}

    bool ReadByteOrder()
    {
        if (!Has(0, 8))
            return false;
        const unsigned char a = m_data[m_start], b = m_data[m_start + 1];
        if (a == 'I' && b == 'I')
            m_bigEndian = false;
        else if (a == 'M' && b == 'M')
            m_bigEndian = true;
        else
            return false;
        return U16(2) == 42;
    }

    bool Has(size_t offset, size_t count) const
    {
        // The test uses subtractions so that an offset taken from the file cannot wrap the sum
        // past the payload's end.
        return m_start <= m_data.size() && offset <= m_data.size() - m_start &&
               count <= m_data.size() - m_start - offset;
    }

    std::uint16_t U16(size_t offset) const
    {
        const unsigned char* p = &m_data[m_start + offset];
        return m_bigEndian ? static_cast<std::uint16_t>(p[0] << 8 | p[1])
                           : static_cast<std::uint16_t>(p[1] << 8 | p[0]);
    }

    std::uint32_t U32(size_t offset) const
    {
        const std::uint32_t first = U16(offset), second = U16(offset + 2);
        return m_bigEndian ? (first << 16 | second) : (second << 16 | first);
    }

private:
    const std::vector<unsigned char>& m_data;
    size_t m_start;
    bool m_bigEndian = false;
};

// The orientation entry of IFD0; 1 (as stored) when there is none or the data is damaged.
int ExifOrientation(const std::vector<unsigned char>& app1)
{
    TiffReader tiff(app1, kExifPrefix);
    if (!tiff.ReadByteOrder())
        return 1;
    // The IFD0 offset is relative to the TIFF header, which is where m_start points.
    const std::uint32_t ifd = tiff.U32(4);
    if (!tiff.Has(ifd, 2))
        return 1;
    const std::uint16_t entries = tiff.U16(ifd);
    for (std::uint16_t i = 0; i < entries; ++i) {
        const size_t entry = ifd + 2 + size_t(i) * 12;
        if (!tiff.Has(entry, 12))
            return 1;
        if (tiff.U16(entry) == kTagOrientation)
            return tiff.U16(entry + 2) == kTypeShort ? tiff.U16(entry + 8) : 1;
    }
    return 1;
}

bool ReadU16(std::istream& in, int& value)
{
    unsigned char b[2];
    if (!in.read(reinterpret_cast<char*>(b), 2))
        return false;
    // JPEG length words are always big-endian, unlike the EXIF data, whose order the TIFF header
    // chooses.
    value = b[0] << 8 | b[1];
    return true;
}

// Next marker code after any fill bytes; -1 at the end of the file or on stray data.
int ReadMarker(std::istream& in)
{
    int c = in.get();
    // A marker must begin directly here, so any other byte, such as unexpected data, ends the
    // walk.
    if (c != 0xFF)
        return -1;
    // Runs of 0xFF are fill bytes; the first other byte is the marker code.
    while (c == 0xFF)
        c = in.get();
    // At the end of the file, get() yields EOF, which is reported as -1.
    return c == std::char_traits<char>::eof() ? -1 : c;
}

} // namespace

bool ReadJpegSize(const std::string& file, int& width, int& height)
{
    std::ifstream in(file, std::ios::binary);
    unsigned char start[2];
    // Besides FF D8, the next byte must be 0xFF, so a file that stops after SOI or continues with
    // data is refused.
    if (!in.read(reinterpret_cast<char*>(start), 2) || start[0] != 0xFF || start[1] != kMarkerSOI ||
        in.peek() != 0xFF)
        return false;

    bool haveFrame = false, haveApp1 = false, reachedScan = false;
    int frameWidth = 0, frameHeight = 0, orientation = 1;
    for (int segment = 0; segment < kMaxSegments; ++segment) {
        const int marker = ReadMarker(in);
        if (marker < 0 || marker == kMarkerEOI)
            return false;
        if (IsStandalone(marker))
            continue;
        if (marker == kMarkerSOS) {
            reachedScan = true;
            break;
        }
        int length = 0;
        // The length counts its own two bytes, so anything below 2 is damage; the payload is what
        // follows.
        if (!ReadU16(in, length) || length < 2)
            return false;
        const size_t payload = size_t(length) - 2;
        if (IsFrameHeader(marker) && !haveFrame) {
            std::vector<unsigned char> sof(payload);
            // The payload needs precision, height (bytes 1 and 2) and width (bytes 3 and 4); a
            // three-component SOF has length 17 and payload 15.
            if (payload < 5 || !in.read(reinterpret_cast<char*>(sof.data()), payload))
                return false;
            frameHeight = sof[1] << 8 | sof[2];
            frameWidth = sof[3] << 8 | sof[4];
            haveFrame = true;
        } else if (marker == kMarkerAPP1 && !haveApp1) {
            std::vector<unsigned char> app1(payload);
            if (!in.read(reinterpret_cast<char*>(app1.data()), payload))
                return false;
            orientation = ExifOrientation(app1);
            haveApp1 = true;
        } else if (!in.seekg(payload, std::ios::cur)) {
            return false;
        }
    }
    // If the loop bound runs out, reachedScan stays false and the file is refused.
    if (!reachedScan || !haveFrame || frameWidth <= 0 || frameHeight <= 0)
        return false;
    // Orientations 5 to 8 turn the picture by a quarter.
    const bool swapped = orientation >= 5 && orientation <= 8;
    // Example: orientation 6 on a 4000x3000 frame gives 3000 wide and 4000 high.
    width = swapped ? frameHeight : frameWidth;
    height = swapped ? frameWidth : frameHeight;
    return true;
}
