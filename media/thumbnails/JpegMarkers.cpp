#include "media/thumbnails/JpegMarkers.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>
#include <vector>

#include "media/thumbnails/ExifOrientation.h"

namespace {

constexpr int kSOF0 = 0xC0, kSOF1 = 0xC1, kSOF2 = 0xC2, kSOF9 = 0xC9, kSOF10 = 0xCA;
constexpr int kDHT = 0xC4, kDAC = 0xCC, kDQT = 0xDB, kDRI = 0xDD, kDNL = 0xDC;
constexpr int kSOI = 0xD8, kEOI = 0xD9, kSOS = 0xDA, kTEM = 0x01, kCOM = 0xFE;
constexpr int kAPP0 = 0xE0, kAPP1 = 0xE1, kAPP15 = 0xEF;
constexpr size_t kChunkBytes = 64 * 1024;
// What libjpeg-turbo decodes: 8-bit samples, up to 10 components of sampling factors 1 to 4,
// up to 4 components in a scan.
constexpr int kPrecision = 8;
constexpr int kMaxComponents = 10;
constexpr int kMaxSampling = 4;
constexpr int kMaxScanComponents = 4;

bool IsRestart(int marker) { return marker >= 0xD0 && marker <= 0xD7; }

// A segment libjpeg passes over by its length word, a length below 2 counting as none.
bool IsSkipped(int marker) { return (marker >= kAPP0 && marker <= kAPP15) || marker == kCOM || marker == kDNL; }

// The file read forwards in chunks through pread, at most kMaxJpegWalkBytes of it.
class CForwardReader {
public:
    explicit CForwardReader(int fd) : m_nFd(fd), m_Chunk(kChunkBytes) {}

    // The next byte; -1 at the end of the file or of the bytes the walk may read.
    int Get() { return Available() ? m_Chunk[m_nAt++] : -1; }

    // false when the file or the walk's bytes end first.
    bool Read(unsigned char* out, size_t count)
    {
        for (size_t done = 0; done < count; ++done) {
            const int byte = Get();
            if (byte < 0)
                return false;
            out[done] = static_cast<unsigned char>(byte);
        }
        return true;
    }

    bool Skip(size_t count)
    {
        while (count > 0) {
            if (!Available())
                return false;
            const size_t step = std::min(count, m_nEnd - m_nAt);
            m_nAt += step;
            count -= step;
        }
        return true;
    }

    // Reads past the next 0xFF byte; false at the end.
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

    // Whether the walk stopped at its bound or a read error rather than at the file's end.
    bool Failed() const { return m_bFailed; }

private:
    bool Available()
    {
        if (m_nAt < m_nEnd)
            return true;
        if (m_nOffset >= kMaxJpegWalkBytes) {
            m_bFailed = true;
            return false;
        }
        ssize_t got;
        do
            got = pread(m_nFd, m_Chunk.data(), m_Chunk.size(), static_cast<off_t>(m_nOffset));
        while (got < 0 && errno == EINTR);
        m_bFailed = got < 0;
        m_nAt = 0;
        m_nEnd = got > 0 ? static_cast<size_t>(got) : 0;
        m_nOffset += m_nEnd;
        return m_nEnd > 0;
    }

    const int m_nFd;
    std::vector<unsigned char> m_Chunk;
    std::uint64_t m_nOffset = 0;
    size_t m_nAt = 0;
    size_t m_nEnd = 0;
    bool m_bFailed = false;
};

// The walk through one file's segments.
class CJpegWalker {
public:
    CJpegWalker(int fd, int most, JpegLayout& layout) : m_In(fd), m_nMost(most), m_Layout(layout) {}

    JpegWalk Walk()
    {
        if (m_In.Get() != 0xFF || m_In.Get() != kSOI || m_In.Get() != 0xFF)
            return JpegWalk::eNotJpeg;
        for (int segment = 0; segment < kMaxJpegSegments; ++segment) {
            // The FF before the first marker is read already.
            const int marker = segment == 0 ? MarkerAfterFF() : NextMarker();
            if (marker < 0)
                return m_In.Failed() ? JpegWalk::eRefused : End();
            if (marker == kEOI)
                return End();
            bool done = false;
            if (!Segment(marker, done))
                return JpegWalk::eRefused;
            if (done)
                return End();
        }
        return JpegWalk::eRefused;
    }

private:
    // The code after fill bytes; -1 at the end.
    int NextCode()
    {
        int code = m_In.Get();
        while (code == 0xFF)
            code = m_In.Get();
        return code;
    }

    // The next marker, past stray bytes, stuffed zeros, restart markers and fill bytes, as
    // libjpeg finds it between segments and after a scan's data; -1 at the end.
    int NextMarker() { return m_In.PastNextFF() ? MarkerAfterFF() : -1; }

    int MarkerAfterFF()
    {
        for (;;) {
            const int code = NextCode();
            // -1 at the end as well.
            if (code != 0 && !IsRestart(code))
                return code;
            if (!m_In.PastNextFF())
                return -1;
        }
    }

    // The segment's length word; false at the end.
    bool Length(int& length)
    {
        unsigned char word[2];
        if (!m_In.Read(word, 2))
            return false;
        length = word[0] << 8 | word[1];
        return true;
    }

    // Reads one segment after its marker; false when libjpeg would fail on it or it ends.
    // done once the scans are counted far enough.
    bool Segment(int marker, bool& done)
    {
        if (marker == kTEM)
            return true;
        if (marker == kSOI)
            return false;
        int length = 0;
        if (!Length(length))
            return false;
        if (IsSkipped(marker))
            return SkippedSegment(marker, length);
        if (marker == kSOF0 || marker == kSOF1 || marker == kSOF2 || marker == kSOF9 || marker == kSOF10)
            return Frame(marker, length);
        if (marker == kSOS)
            return Scan(length, done);
        if (marker == kDRI)
            return length == 4 && m_In.Skip(2);
        if (marker == kDHT || marker == kDQT || marker == kDAC)
            return length >= 2 && m_In.Skip(size_t(length) - 2);
        // Other frame types, JPG, DHP, EXP, JPGn and the reserved codes: libjpeg refuses them.
        return false;
    }

    bool SkippedSegment(int marker, int length)
    {
        // libjpeg keeps no segment of a length below 2, so OpenCV reads EXIF from the next APP1.
        if (length < 2)
            return true;
        const size_t payload = size_t(length) - 2;
        if (marker != kAPP1 || m_bHaveApp1)
            return m_In.Skip(payload);
        m_bHaveApp1 = true;
        std::vector<unsigned char> app1(payload);
        if (!m_In.Read(app1.data(), payload))
            return false;
        m_nOrientation = ExifOrientation(app1);
        return true;
    }

    bool Frame(int marker, int length)
    {
        unsigned char head[6];
        if (m_bHaveFrame || length < 8 || !m_In.Read(head, sizeof(head)))
            return false;
        m_bHaveFrame = true;
        m_nFrameHeight = head[1] << 8 | head[2];
        m_nFrameWidth = head[3] << 8 | head[4];
        m_nComponents = head[5];
        m_Layout.progressive = marker == kSOF2 || marker == kSOF10;
        if (head[0] != kPrecision || m_nFrameWidth == 0 || m_nFrameHeight == 0 || m_nComponents == 0 ||
            m_nComponents > kMaxComponents || length != 8 + 3 * m_nComponents)
            return false;
        for (int i = 0; i < m_nComponents; ++i) {
            unsigned char component[3];
            if (!m_In.Read(component, sizeof(component)))
                return false;
            const int horizontal = component[1] >> 4, vertical = component[1] & 0x0F;
            if (horizontal < 1 || horizontal > kMaxSampling || vertical < 1 || vertical > kMaxSampling)
                return false;
        }
        return true;
    }

    bool Scan(int length, bool& done)
    {
        unsigned char count = 0;
        if (!m_bHaveFrame || !m_In.Read(&count, 1) || count < 1 || count > kMaxScanComponents ||
            length != 6 + 2 * count || !m_In.Skip(size_t(length) - 3))
            return false;
        ++m_Layout.scans;
        const bool oneScan = m_Layout.scans == 1 && !m_Layout.progressive && count == m_nComponents;
        done = oneScan || m_Layout.scans > m_nMost;
        return true;
    }

    JpegWalk End()
    {
        if (m_Layout.scans == 0)
            return JpegWalk::eRefused;
        // Orientations 5 to 8 turn the picture by a quarter.
        const bool swapped = m_nOrientation >= 5 && m_nOrientation <= 8;
        m_Layout.width = swapped ? m_nFrameHeight : m_nFrameWidth;
        m_Layout.height = swapped ? m_nFrameWidth : m_nFrameHeight;
        return JpegWalk::eRead;
    }

    CForwardReader m_In;
    const int m_nMost;
    JpegLayout& m_Layout;
    bool m_bHaveFrame = false;
    bool m_bHaveApp1 = false;
    int m_nFrameWidth = 0;
    int m_nFrameHeight = 0;
    int m_nComponents = 0;
    int m_nOrientation = 1;
};

} // namespace

JpegWalk WalkJpeg(int fd, int most, JpegLayout& layout)
{
    layout = JpegLayout();
    return CJpegWalker(fd, most, layout).Walk();
}
