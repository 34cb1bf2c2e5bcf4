/*
 * Builds the constant AES tables once, from arithmetic in GF(2^8) rather than stored byte values.
 * The S-box comes from multiplicative inverses, found through exp and log tables of the generator
 * 3, followed by the affine map. The round tables ft, it and im combine each S-box value, inverse
 * S-box value or plain byte with the MixColumns or InvMixColumns coefficients, with one rotated
 * copy per row. rcon is produced by successive doubling.
 */
#include "cipher/Aestab.h"

namespace {

constexpr uint8_t XTime(uint8_t a)
{
    // Multiplies by x and reduces with 0x1B when the top bit shifts out, following the AES field
    // polynomial.
    return static_cast<uint8_t>((a << 1) ^ ((a & 0x80) ? 0x1B : 0x00));
}

constexpr uint8_t GfMul(uint8_t a, uint8_t b)
{
    uint8_t product = 0;
    // Shift-and-add: a doubles at each step and is added wherever b has a bit, so GfMul(a, 3) is a
    // ^ XTime(a).
    while (b) {
        if (b & 1)
            product ^= a;
        a = XTime(a);
        b >>= 1;
    }
    return product;
}

constexpr uint32_t Column(uint8_t r0, uint8_t r1, uint8_t r2, uint8_t r3)
{
    return uint32_t(r0) | uint32_t(r1) << 8 | uint32_t(r2) << 16 | uint32_t(r3) << 24;
}

constexpr uint32_t RotateLeft8(uint32_t w)
{
    return (w << 8) | (w >> 24);
}

constexpr AesTables BuildAesTables()
{
    AesTables t{};

    // Multiplicative inverses from powers of the generator 3.
    uint8_t exp[256] = {};
    uint8_t log[256] = {};
    uint8_t x = 1;
    for (int i = 0; i < 255; ++i) {
        exp[i] = x;
        log[x] = static_cast<uint8_t>(i);
        x = GfMul(x, 3);
    }
    for (int i = 0; i < 256; ++i) {
        // 0 has no inverse and maps to 0; otherwise the inverse is 3 raised to 255 - log, where %
        // 255 turns log 0 (i = 1) back into index 0.
        const uint8_t inv = i == 0 ? 0 : exp[(255 - log[i]) % 255];
        uint8_t s = inv;
        uint8_t rot = inv;
        // XOR-ing in four one-bit rotations gives the affine transform, and the constant is added
        // after the loop.
        for (int k = 0; k < 4; ++k) {
            rot = static_cast<uint8_t>((rot << 1) | (rot >> 7));
            s ^= rot;
        }
        s ^= 0x63;
        t.sbox[i] = s;
        t.inv_sbox[s] = static_cast<uint8_t>(i);
    }

    for (int i = 0; i < 256; ++i) {
        const uint8_t s = t.sbox[i];
        const uint8_t v = t.inv_sbox[i];
        const uint8_t b = static_cast<uint8_t>(i);
        uint32_t f = Column(GfMul(s, 2), s, s, GfMul(s, 3));
        uint32_t r = Column(GfMul(v, 14), GfMul(v, 9), GfMul(v, 13), GfMul(v, 11));
        uint32_t m = Column(GfMul(b, 14), GfMul(b, 9), GfMul(b, 13), GfMul(b, 11));
        for (int row = 0; row < 4; ++row) {
            t.ft[row][i] = f;
            t.it[row][i] = r;
            t.im[row][i] = m;
            // Each next row's table holds the column rotated by one byte, so ft[r][x] puts 2s in
            // row r and 3s in row r + 3.
            f = RotateLeft8(f);
            r = RotateLeft8(r);
            m = RotateLeft8(m);
        }
    }

    uint8_t rc = 1;
    for (int i = 0; i < 10; ++i) {
        t.rcon[i] = rc;
        rc = XTime(rc);
    }
    return t;
}

}

const AesTables aes_tables = BuildAesTables();

// Always returns 0, because aes_tables is already built during static initialization.
int gen_tabs()
{
    return 0;
}
