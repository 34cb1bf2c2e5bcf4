/*
 * Encrypts and decrypts one 16-byte AES block with table lookups. The state is held as four
 * little-endian column words, and byte r of each word is row r. Each call reads the round count
 * from cx->inf and XORs the input with the first round key. It then runs rounds - 1 full table
 * rounds and ends with a round of S-box lookups only, without MixColumns. Decryption expects the
 * schedule aes_decrypt_key builds, reversed and with inner keys through InvMixColumns, so its
 * rounds have the same shape as encryption.
 */
#include "cipher/Aescrypt.h"

#include "cipher/Aestab.h"
#include "cipher/Endian.h"

namespace {

inline uint32_t Byte(uint32_t w, int row)
{
    return (w >> (8 * row)) & 0xFF;
}

// Only the three markers the key functions write pass; a zeroed schedule (inf 0) fails here before
// any key word is read.
inline bool ValidRounds(uint32_t inf)
{
    return inf == 160 || inf == 192 || inf == 224;
}

}

int aes_encrypt(const unsigned char* in, unsigned char* out, const aes_encrypt_ctx* cx)
{
    if (!ValidRounds(cx->inf))
        return 1;
    // 160 / 16 = 10 rounds for a 128-bit key, and 12 and 14 for the longer keys; 10 rounds use
    // round keys 0 to 10, words 0 to 43 of ks.
    const int rounds = static_cast<int>(cx->inf / 16);
    const uint32_t* rk = cx->ks;
    const auto& ft = aes_tables.ft;
    const uint8_t* sbox = aes_tables.sbox;

    uint32_t s[4];
    for (int c = 0; c < 4; ++c)
        s[c] = LE32Load(in + 4 * c) ^ rk[c];

    uint32_t t[4];
    for (int round = 1; round < rounds; ++round) {
        rk += 4;
        // Row r of output column c comes from column (c + r) & 3, which is ShiftRows; the ft
        // tables add SubBytes and MixColumns for that row.
        for (int c = 0; c < 4; ++c)
            t[c] = ft[0][Byte(s[c], 0)] ^ ft[1][Byte(s[(c + 1) & 3], 1)]
                ^ ft[2][Byte(s[(c + 2) & 3], 2)] ^ ft[3][Byte(s[(c + 3) & 3], 3)] ^ rk[c];
        for (int c = 0; c < 4; ++c)
            s[c] = t[c];
    }

    rk += 4;
    for (int c = 0; c < 4; ++c)
        t[c] = (uint32_t(sbox[Byte(s[c], 0)]) | uint32_t(sbox[Byte(s[(c + 1) & 3], 1)]) << 8
                | uint32_t(sbox[Byte(s[(c + 2) & 3], 2)]) << 16
                | uint32_t(sbox[Byte(s[(c + 3) & 3], 3)]) << 24) ^ rk[c];
    for (int c = 0; c < 4; ++c)
        LE32Store(t[c], out + 4 * c);
    return 0;
}

int aes_decrypt(const unsigned char* in, unsigned char* out, const aes_decrypt_ctx* cx)
{
    if (!ValidRounds(cx->inf))
        return 1;
    const int rounds = static_cast<int>(cx->inf / 16);
    const uint32_t* rk = cx->ks;
    const auto& it = aes_tables.it;
    const uint8_t* inv = aes_tables.inv_sbox;

    uint32_t s[4];
    for (int c = 0; c < 4; ++c)
        s[c] = LE32Load(in + 4 * c) ^ rk[c];

    uint32_t t[4];
    for (int round = 1; round < rounds; ++round) {
        rk += 4;
        // The inverse shift takes row r from column (c - r) & 3: row 1 from c + 3 and row 3 from c
        // + 1, the reverse of encryption.
        for (int c = 0; c < 4; ++c)
            t[c] = it[0][Byte(s[c], 0)] ^ it[1][Byte(s[(c + 3) & 3], 1)]
                ^ it[2][Byte(s[(c + 2) & 3], 2)] ^ it[3][Byte(s[(c + 1) & 3], 3)] ^ rk[c];
        for (int c = 0; c < 4; ++c)
            s[c] = t[c];
    }

    rk += 4;
    for (int c = 0; c < 4; ++c)
        t[c] = (uint32_t(inv[Byte(s[c], 0)]) | uint32_t(inv[Byte(s[(c + 3) & 3], 1)]) << 8
                | uint32_t(inv[Byte(s[(c + 2) & 3], 2)]) << 16
                | uint32_t(inv[Byte(s[(c + 1) & 3], 3)]) << 24) ^ rk[c];
    for (int c = 0; c < 4; ++c)
        LE32Store(t[c], out + 4 * c);
    return 0;
}
