/*
 * Turns an 8-byte DES key into 16 round subkeys of eight 6-bit groups each, using bit-by-bit
 * permutations on 64-bit integers. The key is read big-endian and permuted through kPc1 into two
 * 28-bit halves. The halves are rotated each round and permuted through kPc2. des_set_key also
 * checks the key against weak_keys, comparing without the parity bits.
 */
#include "cipher/Des.h"

#include <openssl/crypto.h>

// The 18 keys that des_is_weak_key rejects; it ignores the low (parity) bit of each byte when
// comparing.
const unsigned char weak_keys[18][8] = {
    // Weak keys.
    {0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01},
    {0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE},
    {0x1F, 0x1F, 0x1F, 0x1F, 0x0E, 0x0E, 0x0E, 0x0E},
    {0xE0, 0xE0, 0xE0, 0xE0, 0xF1, 0xF1, 0xF1, 0xF1},
    // Semi-weak pairs.
    {0x01, 0xFE, 0x01, 0xFE, 0x01, 0xFE, 0x01, 0xFE},
    {0xFE, 0x01, 0xFE, 0x01, 0xFE, 0x01, 0xFE, 0x01},
    {0x1F, 0xE0, 0x1F, 0xE0, 0x0E, 0xF1, 0x0E, 0xF1},
    {0xE0, 0x1F, 0xE0, 0x1F, 0xF1, 0x0E, 0xF1, 0x0E},
    {0x01, 0xE0, 0x01, 0xE0, 0x01, 0xF1, 0x01, 0xF1},
    {0xE0, 0x01, 0xE0, 0x01, 0xF1, 0x01, 0xF1, 0x01},
    {0x1F, 0xFE, 0x1F, 0xFE, 0x0E, 0xFE, 0x0E, 0xFE},
    {0xFE, 0x1F, 0xFE, 0x1F, 0xFE, 0x0E, 0xFE, 0x0E},
    {0x01, 0x1F, 0x01, 0x1F, 0x01, 0x0E, 0x01, 0x0E},
    {0x1F, 0x01, 0x1F, 0x01, 0x0E, 0x01, 0x0E, 0x01},
    {0xE0, 0xFE, 0xE0, 0xFE, 0xF1, 0xFE, 0xF1, 0xFE},
    {0xFE, 0xE0, 0xFE, 0xE0, 0xFE, 0xF1, 0xFE, 0xF1},
    // Further keys whose halves repeat.
    {0x1F, 0x1F, 0x1F, 0x1F, 0x1F, 0x1F, 0x1F, 0x1F},
    {0xE0, 0xE0, 0xE0, 0xE0, 0xE0, 0xE0, 0xE0, 0xE0},
};

// While nonzero, des_set_key returns -2 for keys found in weak_keys.
const int des_check_key = 1;

namespace {

// Each entry is a 1-based bit position counted from the most significant bit of the 64-bit key.
const uint8_t kPc1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18, 10, 2,  59, 51, 43,
                          35, 27, 19, 11, 3,  60, 52, 44, 36, 63, 55, 47, 39, 31, 23, 15, 7,  62, 54,
                          46, 38, 30, 22, 14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};
const uint8_t kPc2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
                          26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
                          51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};
// The shifts add up to 28, so after 16 rounds each half is back where it started.
const uint8_t kShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

// Bit n (1 is the most significant) of a value of width bits.
inline uint64_t Bit(uint64_t value, int width, int n)
{
    // For example, Bit(k, 64, 1) is bit 63 and Bit(k, 64, 64) is bit 0.
    return (value >> (width - n)) & 1;
}

inline uint32_t Rotate28(uint32_t half, int n)
{
    return ((half << n) | (half >> (28 - n))) & 0x0FFFFFFFu;
}

}

int des_is_weak_key(const unsigned char* key)
{
    for (const auto& weak : weak_keys) {
        int differs = 0;
        for (int i = 0; i < 8; ++i)
            differs |= (key[i] ^ weak[i]) & 0xFE;
        if (differs == 0)
            return 1;
    }
    return 0;
}

void des_set_odd_parity(unsigned char* key)
{
    for (int i = 0; i < 8; ++i) {
        unsigned char b = key[i] & 0xFE;
        // Counts the seven high bits; the low bit is then set so that the byte has an odd number
        // of ones. For example, 0x00 becomes 0x01 and 0x02 stays 0x02.
        const int ones = __builtin_popcount(b);
        key[i] = static_cast<unsigned char>(b | (ones % 2 == 0 ? 1 : 0));
    }
}

int des_set_key(const unsigned char* key, des_key_schedule* schedule)
{
    uint64_t k = 0;
    for (int i = 0; i < 8; ++i)
        k = k << 8 | key[i];
    uint64_t cd = 0;
    for (int i = 0; i < 56; ++i)
        cd = cd << 1 | Bit(k, 64, kPc1[i]);
    uint32_t c = static_cast<uint32_t>(cd >> 28), d = static_cast<uint32_t>(cd & 0x0FFFFFFFu);
    for (int round = 0; round < 16; ++round) {
        c = Rotate28(c, kShifts[round]);
        d = Rotate28(d, kShifts[round]);
        const uint64_t joined = uint64_t(c) << 28 | d;
        uint64_t sub = 0;
        for (int i = 0; i < 48; ++i)
            sub = sub << 1 | Bit(joined, 56, kPc2[i]);
        for (int group = 0; group < 8; ++group)
            schedule->k[round][group] = static_cast<uint8_t>((sub >> (42 - 6 * group)) & 0x3F);
    }
    OPENSSL_cleanse(&k, sizeof(k));
    OPENSSL_cleanse(&cd, sizeof(cd));
    OPENSSL_cleanse(&c, sizeof(c));
    OPENSSL_cleanse(&d, sizeof(d));
    // The schedule has been written even when -2 is returned, so a caller must check the result.
    return des_check_key && des_is_weak_key(key) ? -2 : 0;
}

int des_key_sched(const unsigned char* key, des_key_schedule* schedule)
{
    return des_set_key(key, schedule);
}
