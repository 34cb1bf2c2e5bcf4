#include "media/thumbnails/JpegScans.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <vector>

namespace {

constexpr int kMarkerSOI = 0xD8;
constexpr int kMarkerEOI = 0xD9;
constexpr int kMarkerSOS = 0xDA;
constexpr int kMarkerTEM = 0x01;
constexpr size_t kChunkBytes = 64 * 1024;

bool IsFrameHeader(int marker)
{
    // SOF0..SOF15 except DHT (C4), JPG (C8) and DAC (CC).
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// SOF2, SOF6, SOF10 and SOF14.
bool IsProgressive(int marker) { return IsFrameHeader(marker) && (marker & 0x03) == 0x02; }

bool IsRestart(int marker) { return marker >= 0xD0 && marker <= 0xD7; }

// The file read forwards in chunks.
class CForwardReader {
public:
    explicit CForwardReader(const std::string& file) : m_In(file, std::ios::binary), m_Chunk(kChunkBytes) {}

    // The next byte; -1 at the end of the file.
    int Get() { return Available() ? m_Chunk[m_nAt++] : -1; }

    bool Skip(std::uint64_t count)
    {
        while (count > 0) {
            if (!Available())
                return false;
            const size_t step = static_cast<size_t>(std::min<std::uint64_t>(count, m_nEnd - m_nAt));
            m_nAt += step;
            count -= step;
        }
        return true;
    }

    // Reads past the next 0xFF byte; false at the end of the file.
    bool PastNextFF()
    {
        while (Available()) {
            const void* found = std::memchr(&m_Chunk[m_nAt], 0xFF, m_nEnd - m_nAt);
            if (found) {
                m_nAt = static_cast<size_t>(static_cast<const unsigned char*>(found) - m_Chunk.data()) + 1;
                return true;
            }
            m_nAt = m_nEnd;
        }
        return false;
    }

private:
    bool Available()
    {
        if (m_nAt < m_nEnd)
            return true;
        m_In.read(reinterpret_cast<char*>(m_Chunk.data()), static_cast<std::streamsize>(m_Chunk.size()));
        m_nAt = 0;
        m_nEnd = static_cast<size_t>(m_In.gcount());
        return m_nEnd > 0;
    }

    std::ifstream m_In;
    std::vector<unsigned char> m_Chunk;
    size_t m_nAt = 0;
    size_t m_nEnd = 0;
};

// The next marker, past entropy-coded data, stuffed zero bytes, restart markers and fill
// bytes, as a decoder finds it; -1 at the end of the file.
int NextMarker(CForwardReader& in)
{
    for (;;) {
        if (!in.PastNextFF())
            return -1;
        int code = in.Get();
        while (code == 0xFF)
            code = in.Get();
        if (code < 0)
            return -1;
        if (code != 0 && !IsRestart(code))
            return code;
    }
}

} // namespace

int CountJpegScans(const std::string& file, int most)
{
    CForwardReader in(file);
    if (in.Get() != 0xFF || in.Get() != kMarkerSOI)
        return 0;
    bool haveFrame = false, progressive = false;
    int scans = 0;
    for (;;) {
        const int marker = NextMarker(in);
        if (marker < 0 || marker == kMarkerEOI)
            return scans;
        if (marker == kMarkerTEM || marker == kMarkerSOI)
            continue;
        const int high = in.Get(), low = in.Get();
        if (low < 0 || (high << 8 | low) < 2)
            return scans;
        if (IsFrameHeader(marker) && !haveFrame) {
            haveFrame = true;
            progressive = IsProgressive(marker);
        } else if (marker == kMarkerSOS) {
            if (!haveFrame)
                return 0;
            if (!progressive || ++scans > most)
                return progressive ? scans : 1;
        }
        if (!in.Skip(std::uint64_t(high << 8 | low) - 2))
            return scans;
    }
}
