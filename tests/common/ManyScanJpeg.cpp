#include "common/ManyScanJpeg.h"

#include <algorithm>
#include <cstdint>

namespace testing_support {

namespace {

constexpr int kComponents = 3;
constexpr int kCoefficients = 63;
// The lowest point transform a scan may give its first pass of a coefficient.
constexpr int kLowestPrecision = 13;
// The longest end-of-band run one symbol codes: 2^14 and 14 more bits.
constexpr std::uint32_t kLongestRun = 32767;

// The bits of one scan's entropy-coded data, with a zero byte stuffed after each 0xFF.
class CBitWriter {
public:
    explicit CBitWriter(std::string& out) : m_out(out) {}

    void Put(std::uint32_t value, int bits)
    {
        for (int i = bits - 1; i >= 0; --i) {
            m_byte = static_cast<std::uint8_t>(m_byte << 1 | ((value >> i) & 1));
            if (++m_bits == 8)
                Flush();
        }
    }

    // Pads the last byte with one bits.
    void End()
    {
        while (m_bits != 0)
            Put(1, 1);
    }

private:
    void Flush()
    {
        m_out += static_cast<char>(m_byte);
        if (m_byte == 0xFF)
            m_out += '\0';
        m_byte = 0;
        m_bits = 0;
    }

    std::string& m_out;
    std::uint8_t m_byte = 0;
    int m_bits = 0;
};

void Segment(std::string& out, int marker, const std::string& payload)
{
    const size_t length = payload.size() + 2;
    out += {'\xFF', static_cast<char>(marker), static_cast<char>(length >> 8), static_cast<char>(length & 0xFF)};
    out += payload;
}

std::string U16(int value) { return {static_cast<char>(value >> 8), static_cast<char>(value & 0xFF)}; }

// The DC table codes only "no difference" (one bit, 0); the AC table the end-of-band runs
// EOB0 to EOB14 (four bits each, the code being the run's class).
std::string HuffmanTables()
{
    std::string dc(1, '\x00');
    dc += std::string(16, '\0');
    dc[1] = 1;
    dc += '\0';
    std::string ac(1, '\x10');
    ac += std::string(16, '\0');
    ac[4] = 15;
    for (int run = 0; run < 15; ++run)
        ac += static_cast<char>(run << 4);
    return dc + ac;
}

void DcScan(std::string& out, std::uint32_t blocks)
{
    Segment(out, 0xDA, std::string("\x03\x01\x00\x02\x00\x03\x00\x00\x00\x00", 10));
    CBitWriter bits(out);
    for (std::uint32_t i = 0; i < blocks * kComponents; ++i)
        bits.Put(0, 1);
    bits.End();
}

// One coefficient of one component, every block of it zero: end-of-band runs over all blocks.
void AcScan(std::string& out, int component, int coefficient, int high, int low, std::uint32_t blocks)
{
    Segment(out, 0xDA,
            {'\x01', static_cast<char>(component), '\x00', static_cast<char>(coefficient),
             static_cast<char>(coefficient), static_cast<char>(high << 4 | low)});
    CBitWriter bits(out);
    for (std::uint32_t left = blocks; left > 0;) {
        int runClass = 0;
        while (runClass < 14 && (std::uint32_t(2) << runClass) <= left)
            ++runClass;
        const std::uint32_t run = std::min({left, kLongestRun, (std::uint32_t(2) << runClass) - 1});
        bits.Put(static_cast<std::uint32_t>(runClass), 4);
        bits.Put(run - (std::uint32_t(1) << runClass), runClass);
        left -= run;
    }
    bits.End();
}

} // namespace

std::string ManyScanJpeg(int width, int height, int scans)
{
    const std::uint32_t blocks = std::uint32_t((width + 7) / 8) * std::uint32_t((height + 7) / 8);
    std::string out = "\xFF\xD8";
    Segment(out, 0xDB, std::string(1, '\0') + std::string(64, '\x01'));
    Segment(out, 0xC2,
            "\x08" + U16(height) + U16(width) + std::string("\x03\x01\x11\x00\x02\x11\x00\x03\x11\x00", 10));
    Segment(out, 0xC4, HuffmanTables());
    DcScan(out, blocks);
    int written = 1;
    // Pass 0 is each coefficient's first scan, pass p its p-th refinement; past the last, the
    // last refinement again.
    for (int pass = 0; written < scans; ++pass) {
        const int low = std::max(0, kLowestPrecision - pass), high = pass == 0 ? 0 : low + 1;
        for (int c = 1; c <= kComponents && written < scans; ++c) {
            for (int k = 1; k <= kCoefficients && written < scans; ++k, ++written)
                AcScan(out, c, k, high, low, blocks);
        }
    }
    out += "\xFF\xD9";
    return out;
}

} // namespace testing_support
