/*
 * Reads the orientation value from the first IFD of an EXIF APP1 payload. A small reader anchored
 * six bytes into the payload learns the TIFF byte order and checks the magic number 42. Every
 * offset taken from the data is checked with Has before U16 or U32 touch the bytes, and any damage
 * yields 1.
 */
#include "media/thumbnails/ExifOrientation.h"

#include <cstddef>
#include <cstdint>

namespace {

constexpr std::uint16_t kTagOrientation = 0x0112;
constexpr std::uint16_t kTypeShort = 3;
// The APP1 payload starts with "Exif\0\0" before the TIFF header.
constexpr size_t kExifPrefix = 6;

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
        // The test is written as subtractions so that a huge offset read from the file cannot wrap
        // the sum around. An offset of 0xFFFFFFF0 on a 100-byte payload fails the second test.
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

} // namespace

int ExifOrientation(const std::vector<unsigned char>& app1)
{
    TiffReader tiff(app1, kExifPrefix);
    if (!tiff.ReadByteOrder())
        return 1;
    // ReadByteOrder has already checked that 8 bytes exist, so this read stays in range. The
    // offset is counted from the TIFF header, not from the payload's start.
    const std::uint32_t ifd = tiff.U32(4);
    if (!tiff.Has(ifd, 2))
        return 1;
    const std::uint16_t entries = tiff.U16(ifd);
    for (std::uint16_t i = 0; i < entries; ++i) {
        // Each entry is 12 bytes after the 2-byte count: tag, type, count, then the value field at
        // entry+8, whose first two bytes hold a SHORT.
        const size_t entry = ifd + 2 + size_t(i) * 12;
        if (!tiff.Has(entry, 12))
            return 1;
        if (tiff.U16(entry) == kTagOrientation)
            return tiff.U16(entry + 2) == kTypeShort ? tiff.U16(entry + 8) : 1;
    }
    return 1;
}
