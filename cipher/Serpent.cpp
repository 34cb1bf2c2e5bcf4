/*
 * Implements the Serpent block cipher on four 32-bit words. serpent_set_key pads the key, expands
 * it into 132 words and passes each group of four through an S-box, giving 33 round keys.
 * Encryption runs 32 rounds of key mixing, S-box and linear transform, then adds a final key.
 * Decryption runs the same steps backwards with the inverse S-boxes.
 */
#include "cipher/Serpent.h"

#include "cipher/Endian.h"

#include <openssl/crypto.h>

#include <array>
#include <cstring>

namespace {

const uint8_t kSbox[8][16] = {
    {3, 8, 15, 1, 10, 6, 5, 11, 14, 13, 4, 2, 7, 0, 9, 12},
    {15, 12, 2, 7, 9, 0, 5, 10, 1, 11, 14, 8, 6, 13, 3, 4},
    {8, 6, 7, 9, 3, 12, 10, 15, 13, 1, 14, 4, 0, 11, 5, 2},
    {0, 15, 11, 8, 12, 9, 6, 3, 13, 1, 2, 4, 10, 7, 5, 14},
    {1, 15, 8, 3, 12, 0, 11, 6, 2, 5, 4, 10, 9, 14, 7, 13},
    {15, 5, 2, 11, 4, 10, 9, 12, 0, 3, 14, 8, 13, 6, 7, 1},
    {7, 2, 12, 5, 8, 4, 6, 11, 14, 9, 1, 15, 13, 3, 10, 0},
    {1, 13, 15, 0, 14, 8, 2, 11, 7, 4, 12, 10, 9, 3, 5, 6},
};

// Built once at static initialisation from kSbox and used only by decryption.
struct InverseSboxes {
    uint8_t s[8][16];
};

InverseSboxes BuildInverse()
{
    InverseSboxes inverse{};
    for (int b = 0; b < 8; ++b)
        for (int i = 0; i < 16; ++i)
            inverse.s[b][kSbox[b][i]] = static_cast<uint8_t>(i);
    return inverse;
}

const InverseSboxes kInverse = BuildInverse();

// XORed, together with the word's index, into every expanded key word.
constexpr uint32_t kPhi = 0x9E3779B9u;

inline uint32_t Rol(uint32_t x, int n)
{
    return (x << n) | (x >> (32 - n));
}

inline uint32_t Ror(uint32_t x, int n)
{
    return (x >> n) | (x << (32 - n));
}

// Applies a 4-bit S-box to each bit slice of the four words.
void ApplySbox(const uint8_t* sbox, uint32_t* x)
{
    uint32_t y[4] = {};
    for (int bit = 0; bit < 32; ++bit) {
        // Bit `bit` of word w becomes bit w of a 4-bit input. For example, that bit set only in
        // x[0] and x[2] gives 0b0101 = 5.
        const unsigned in = ((x[0] >> bit) & 1) | ((x[1] >> bit) & 1) << 1 | ((x[2] >> bit) & 1) << 2
            | ((x[3] >> bit) & 1) << 3;
        const unsigned out = sbox[in];
        for (int w = 0; w < 4; ++w)
            y[w] |= static_cast<uint32_t>((out >> w) & 1) << bit;
    }
    // Results go into y first because x must be read in full before any word changes.
    std::memcpy(x, y, sizeof(y));
}

void Transform(uint32_t* x)
{
    x[0] = Rol(x[0], 13);
    x[2] = Rol(x[2], 3);
    x[1] ^= x[0] ^ x[2];
    // This is a plain shift, not a rotation, so the top three bits of x[0] drop out.
    x[3] ^= x[2] ^ (x[0] << 3);
    x[1] = Rol(x[1], 1);
    x[3] = Rol(x[3], 7);
    x[0] ^= x[1] ^ x[3];
    x[2] ^= x[3] ^ (x[1] << 7);
    x[0] = Rol(x[0], 5);
    x[2] = Rol(x[2], 22);
}

// Undoes Transform step by step in reverse order, with right rotations in place of left ones.
void InverseTransform(uint32_t* x)
{
    x[2] = Ror(x[2], 22);
    x[0] = Ror(x[0], 5);
    x[2] ^= x[3] ^ (x[1] << 7);
    x[0] ^= x[1] ^ x[3];
    x[3] = Ror(x[3], 7);
    x[1] = Ror(x[1], 1);
    x[3] ^= x[2] ^ (x[0] << 3);
    x[1] ^= x[0] ^ x[2];
    x[2] = Ror(x[2], 3);
    x[0] = Ror(x[0], 13);
}

inline void AddRoundKey(uint32_t* x, const uint32_t* k)
{
    for (int w = 0; w < 4; ++w)
        x[w] ^= k[w];
}

const serpent_key_schedule* Schedule(const unsigned char* ks)
{
    return reinterpret_cast<const serpent_key_schedule*>(ks);
}

}

void serpent_set_key(const unsigned char* key, int keyLength, unsigned char* ks)
{
    auto* schedule = reinterpret_cast<serpent_key_schedule*>(ks);
    unsigned char padded[32] = {};
    if (keyLength > 32)
        keyLength = 32;
    if (keyLength > 0)
        std::memcpy(padded, key, static_cast<size_t>(keyLength));
    // A key shorter than 32 bytes gets a byte of value 1 right after it: a 16-byte key sets
    // padded[16]. A negative length counts as empty, which sets padded[0].
    if (keyLength < 32)
        padded[keyLength < 0 ? 0 : keyLength] = 1;

    // 8 padded-key words followed by 132 expanded words.
    uint32_t w[140];
    for (int i = 0; i < 8; ++i)
        w[i] = schedule->padded[i] = LE32Load(padded + 4 * i);
    for (int i = 8; i < 140; ++i)
        w[i] = Rol(w[i - 8] ^ w[i - 5] ^ w[i - 3] ^ w[i - 1] ^ kPhi ^ static_cast<uint32_t>(i - 8), 11);
    for (int i = 0; i < 33; ++i) {
        uint32_t* k = schedule->rk + 4 * i;
        std::memcpy(k, w + 8 + 4 * i, 4 * sizeof(uint32_t));
        // Round key i uses S-box (3 - i) & 7: i = 0 uses 3, i = 3 uses 0, and i = 4 uses 7.
        ApplySbox(kSbox[(3 - i) & 7], k);
    }
    OPENSSL_cleanse(w, sizeof(w));
    OPENSSL_cleanse(padded, sizeof(padded));
}

void serpent_encrypt(const unsigned char* in, unsigned char* out, const unsigned char* ks)
{
    const uint32_t* rk = Schedule(ks)->rk;
    uint32_t x[4];
    for (int w = 0; w < 4; ++w)
        x[w] = LE32Load(in + 4 * w);
    for (int round = 0; round < 32; ++round) {
        AddRoundKey(x, rk + 4 * round);
        ApplySbox(kSbox[round & 7], x);
        // The last round skips the linear transform; the 33rd key at rk + 128 takes its place.
        if (round < 31)
            Transform(x);
    }
    AddRoundKey(x, rk + 128);
    for (int w = 0; w < 4; ++w)
        LE32Store(x[w], out + 4 * w);
    OPENSSL_cleanse(x, sizeof(x));
}

void serpent_decrypt(const unsigned char* in, unsigned char* out, const unsigned char* ks)
{
    const uint32_t* rk = Schedule(ks)->rk;
    uint32_t x[4];
    for (int w = 0; w < 4; ++w)
        x[w] = LE32Load(in + 4 * w);
    // Decryption removes the 33rd key first, so each step matches encryption in reverse.
    AddRoundKey(x, rk + 128);
    for (int round = 31; round >= 0; --round) {
        if (round < 31)
            InverseTransform(x);
        ApplySbox(kInverse.s[round & 7], x);
        AddRoundKey(x, rk + 4 * round);
    }
    for (int w = 0; w < 4; ++w)
        LE32Store(x[w], out + 4 * w);
    OPENSSL_cleanse(x, sizeof(x));
}
