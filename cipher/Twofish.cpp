/*
 * Implements the Twofish block cipher over a caller-supplied byte buffer that is reinterpreted as
 * a twofish_key_schedule. twofish_set_key first builds the process-wide q_tab and m_tab tables
 * once. It then derives the 40 round subkeys with the h function over the even and odd key words.
 * It also precomputes the key-dependent S-boxes, already multiplied by the MDS columns, into mk.
 * Encryption and decryption only read the schedule: each round calls G, which is four lookups in
 * mk, and mixes the results with subkeys, so twofish_set_key must succeed on a buffer before that
 * buffer is passed to either.
 */
#include "cipher/Twofish.h"

#include "cipher/Endian.h"

#include <openssl/crypto.h>

#include <cstring>
#include <mutex>

// Filled by BuildTables on the first successful twofish_set_key; until then they hold zeros, as
// static storage does.
uint8_t q_tab[2][256];
uint32_t m_tab[4][256];

namespace {

// The 4-bit permutations t0 to t3 behind q0 and q1.
const uint8_t kQt[2][4][16] = {
    {{0x8, 0x1, 0x7, 0xD, 0x6, 0xF, 0x3, 0x2, 0x0, 0xB, 0x5, 0x9, 0xE, 0xC, 0xA, 0x4},
     {0xE, 0xC, 0xB, 0x8, 0x1, 0x2, 0x3, 0x5, 0xF, 0x4, 0xA, 0x6, 0x7, 0x0, 0x9, 0xD},
     {0xB, 0xA, 0x5, 0xE, 0x6, 0xD, 0x9, 0x0, 0xC, 0x8, 0xF, 0x3, 0x2, 0x4, 0x7, 0x1},
     {0xD, 0x7, 0xF, 0x4, 0x1, 0x2, 0x6, 0xE, 0x9, 0xB, 0x3, 0x0, 0x8, 0x5, 0xC, 0xA}},
    {{0x2, 0x8, 0xB, 0xD, 0xF, 0x7, 0x6, 0xE, 0x3, 0x1, 0x9, 0x4, 0x0, 0xA, 0xC, 0x5},
     {0x1, 0xE, 0x2, 0xB, 0x4, 0xC, 0x3, 0x7, 0x6, 0xD, 0xA, 0x5, 0xF, 0x9, 0x0, 0x8},
     {0x4, 0xC, 0x7, 0x5, 0x1, 0x6, 0x9, 0xA, 0x0, 0xE, 0xD, 0x8, 0x2, 0xB, 0x3, 0xF},
     {0xB, 0x9, 0x5, 0x1, 0xC, 0x3, 0xD, 0xE, 0x6, 0x4, 0x7, 0xF, 0x2, 0x0, 0x8, 0xA}},
};

// The MDS matrix BuildTables uses: entry [row][col] multiplies input byte col into output byte
// row.
const uint8_t kMds[4][4] = {
    {0x01, 0xEF, 0x5B, 0x5B}, {0x5B, 0xEF, 0xEF, 0x01}, {0xEF, 0x5B, 0x01, 0xEF}, {0xEF, 0x01, 0xEF, 0x5B}};

// The matrix RsWord applies to eight key bytes; row r gives output byte r of the word.
const uint8_t kRs[4][8] = {{0x01, 0xA4, 0x55, 0x87, 0x5A, 0x58, 0xDB, 0x9E},
                           {0xA4, 0x56, 0x82, 0xF3, 0x1E, 0xC6, 0x68, 0xE5},
                           {0x02, 0xA1, 0xFC, 0xC1, 0x47, 0xAE, 0x3D, 0x19},
                           {0xA4, 0x55, 0x87, 0x5A, 0x58, 0xDB, 0x9E, 0x03}};

// Which permutation each of the stages uses, for each byte position: the stage of the fourth
// key word, of the third, then the three fixed stages.
const int kQOrder[4][5] = {{1, 1, 0, 0, 1}, {0, 1, 1, 0, 0}, {0, 0, 0, 1, 1}, {1, 0, 1, 1, 0}};

// Callers here pass only 1, 8 or 9 as n.
inline uint32_t Rol(uint32_t x, int n)
{
    return (x << n) | (x >> (32 - n));
}

inline uint32_t Ror(uint32_t x, int n)
{
    return (x >> n) | (x << (32 - n));
}

// Carry-less product of two bytes: a is doubled for each bit of b and reduced by poly whenever it
// carries into bit 8, so the result stays below 256. Example: a=0x80, b=2: the first pass only
// doubles a to 0x100 and XORs in poly; the second pass adds that, giving poly with bit 8 cleared.
unsigned GfMul(unsigned a, unsigned b, unsigned poly)
{
    unsigned product = 0;
    for (; b != 0; b >>= 1) {
        if (b & 1)
            product ^= a;
        a <<= 1;
        if (a & 0x100)
            a ^= poly;
    }
    return product;
}

// Builds one byte of q0 or q1 by splitting x into nibbles a (high) and b (low), mixing them,
// passing them through t0 and t1, mixing again, then through t2 and t3, with the t3 result as the
// high nibble.
uint8_t Q(int which, unsigned x)
{
    const auto& t = kQt[which];
    unsigned a = x >> 4, b = x & 15;
    // (b >> 1) | (b << 3) rotates the nibble right by one once masked, and 8 * a keeps only a's
    // low bit, at bit 3, after the & 15.
    unsigned a1 = a ^ b, b1 = (a ^ ((b >> 1) | (b << 3)) ^ (8 * a)) & 15;
    a = t[0][a1];
    b = t[1][b1];
    a1 = a ^ b;
    b1 = (a ^ ((b >> 1) | (b << 3)) ^ (8 * a)) & 15;
    return static_cast<uint8_t>(t[3][b1] << 4 | t[2][a1]);
}

// Runs only through std::call_once, so concurrent first calls to twofish_set_key fill the tables
// exactly once.
void BuildTables()
{
    for (int which = 0; which < 2; ++which)
        for (unsigned x = 0; x < 256; ++x)
            q_tab[which][x] = Q(which, x);
    for (int col = 0; col < 4; ++col)
        for (unsigned x = 0; x < 256; ++x) {
            uint32_t word = 0;
            for (int row = 0; row < 4; ++row)
                word |= static_cast<uint32_t>(GfMul(x, kMds[row][col], 0x169)) << (8 * row);
            m_tab[col][x] = word;
        }
}

inline uint8_t Byte(uint32_t w, int i)
{
    return static_cast<uint8_t>(w >> (8 * i));
}

// The q-stages of h for one byte position, with the key words l[0..k-1], l[0] applied last.
uint8_t HByte(int position, unsigned y, const uint32_t* l, int k)
{
    // k is 2, 3 or 4 key words, and the stages of the absent words are skipped: a 128-bit key runs
    // three q lookups with two key XORs.
    const int* order = kQOrder[position];
    if (k == 4)
        y = q_tab[order[0]][y] ^ Byte(l[3], position);
    if (k >= 3)
        y = q_tab[order[1]][y] ^ Byte(l[2], position);
    y = q_tab[order[2]][y] ^ Byte(l[1], position);
    y = q_tab[order[3]][y] ^ Byte(l[0], position);
    return q_tab[order[4]][y];
}

// Each byte of x passes through its q-stages and is spread by its own MDS column; XORing the four
// column words gives the matrix product.
uint32_t H(uint32_t x, const uint32_t* l, int k)
{
    uint32_t z = 0;
    for (int position = 0; position < 4; ++position)
        z ^= m_tab[position][HByte(position, Byte(x, position), l, k)];
    return z;
}

// The Reed-Solomon remainder of eight key bytes.
uint32_t RsWord(const unsigned char* m)
{
    uint32_t word = 0;
    for (int row = 0; row < 4; ++row) {
        unsigned s = 0;
        for (int j = 0; j < 8; ++j)
            s ^= GfMul(m[j], kRs[row][j], 0x14D);
        word |= static_cast<uint32_t>(s) << (8 * row);
    }
    return word;
}

// The same as H over the S words, but reads the per-key mk tables, so each call costs four lookups
// and no key work.
inline uint32_t G(const twofish_key_schedule* s, uint32_t x)
{
    return s->mk[0][Byte(x, 0)] ^ s->mk[1][Byte(x, 1)] ^ s->mk[2][Byte(x, 2)] ^ s->mk[3][Byte(x, 3)];
}

// ks must hold a schedule written by a successful twofish_set_key.
const twofish_key_schedule* Schedule(const unsigned char* ks)
{
    return reinterpret_cast<const twofish_key_schedule*>(ks);
}

}

bool twofish_set_key(unsigned char* ks, const unsigned char* key, int keyBits)
{
    if (keyBits != 128 && keyBits != 192 && keyBits != 256)
        return false;
    static std::once_flag tablesBuilt;
    std::call_once(tablesBuilt, BuildTables);

    auto* s = reinterpret_cast<twofish_key_schedule*>(ks);
    // The number of 64-bit key chunks: 2, 3 or 4.
    const int k = keyBits / 64;
    uint32_t even[4], odd[4];
    // Each 8-byte chunk gives one even word, one odd word and one Reed-Solomon word. The S words
    // are stored in reverse, so for k=2 chunk 0 fills s[1] and chunk 1 fills s[0].
    for (int i = 0; i < k; ++i) {
        even[i] = LE32Load(key + 8 * i);
        odd[i] = LE32Load(key + 8 * i + 4);
        s->s[k - 1 - i] = RsWord(key + 8 * i);
    }
    s->keyLength = static_cast<uint32_t>(keyBits);
    // Subkey pair i runs h on byte 2i repeated four times with the even words, and on 2i+1 with
    // the odd words; for example, i=1 gives 0x02020202 and 0x03030303. The sums a+b and a+2b wrap
    // modulo 2^32.
    for (uint32_t i = 0; i < 20; ++i) {
        const uint32_t a = H(2 * i * 0x01010101u, even, k);
        const uint32_t b = Rol(H((2 * i + 1) * 0x01010101u, odd, k), 8);
        s->k[2 * i] = a + b;
        s->k[2 * i + 1] = Rol(a + 2 * b, 9);
    }
    // Folds the S words into mk here, which is why G needs no key words.
    for (int position = 0; position < 4; ++position)
        for (unsigned x = 0; x < 256; ++x)
            s->mk[position][x] = m_tab[position][HByte(position, x, s->s, k)];
    OPENSSL_cleanse(even, sizeof(even));
    OPENSSL_cleanse(odd, sizeof(odd));
    return true;
}

void twofish_encrypt(const unsigned char* ks, const unsigned char* in, unsigned char* out)
{
    const twofish_key_schedule* s = Schedule(ks);
    uint32_t r[4];
    // Input whitening with k[0..3].
    for (int i = 0; i < 4; ++i)
        r[i] = LE32Load(in + 4 * i) ^ s->k[i];
    // Each pass does two rounds and uses four subkeys, from k[8..11] at round 0 up to k[36..39] at
    // round 14.
    for (int round = 0; round < 16; round += 2) {
        uint32_t t0 = G(s, r[0]), t1 = G(s, Rol(r[1], 8));
        r[2] = Ror(r[2] ^ (t0 + t1 + s->k[2 * round + 8]), 1);
        r[3] = Rol(r[3], 1) ^ (t0 + 2 * t1 + s->k[2 * round + 9]);
        t0 = G(s, r[2]);
        t1 = G(s, Rol(r[3], 8));
        r[0] = Ror(r[0] ^ (t0 + t1 + s->k[2 * round + 10]), 1);
        r[1] = Rol(r[1], 1) ^ (t0 + 2 * t1 + s->k[2 * round + 11]);
    }
    // Output whitening with k[4..7]; r[2] and r[3] are written first, which undoes the swap of
    // halves after the last round.
    for (int i = 0; i < 4; ++i)
        LE32Store(r[(i + 2) & 3] ^ s->k[4 + i], out + 4 * i);
    OPENSSL_cleanse(r, sizeof(r));
}

void twofish_decrypt(const unsigned char* ks, const unsigned char* in, unsigned char* out)
{
    const twofish_key_schedule* s = Schedule(ks);
    uint32_t r[4];
    for (int i = 0; i < 4; ++i)
        r[(i + 2) & 3] = LE32Load(in + 4 * i) ^ s->k[4 + i];
    // Runs the round pairs backwards from round 14, with each rotation reversed, and undoes the
    // second half of each pair before the first.
    for (int round = 14; round >= 0; round -= 2) {
        uint32_t t0 = G(s, r[2]), t1 = G(s, Rol(r[3], 8));
        r[0] = Rol(r[0], 1) ^ (t0 + t1 + s->k[2 * round + 10]);
        r[1] = Ror(r[1] ^ (t0 + 2 * t1 + s->k[2 * round + 11]), 1);
        t0 = G(s, r[0]);
        t1 = G(s, Rol(r[1], 8));
        r[2] = Rol(r[2], 1) ^ (t0 + t1 + s->k[2 * round + 8]);
        r[3] = Ror(r[3] ^ (t0 + 2 * t1 + s->k[2 * round + 9]), 1);
    }
    // Removing the k[0..3] input whitening yields the plaintext.
    for (int i = 0; i < 4; ++i)
        LE32Store(r[i] ^ s->k[i], out + 4 * i);
    OPENSSL_cleanse(r, sizeof(r));
}
