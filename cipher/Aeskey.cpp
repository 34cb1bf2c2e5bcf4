/*
 * Builds AES key schedules for aes_encrypt and aes_decrypt. Both start from the FIPS-197 expansion
 * in ExpandKey. The encryption schedule is stored as it comes. The decryption schedule takes the
 * round keys in reverse order and passes all but the first and last through InvMixColumn, the form
 * the table rounds of aes_decrypt need. Each schedule ends with inf = 16 * rounds, the marker the
 * block functions check before they run.
 */
#include "cipher/Aeskey.h"

#include "cipher/Aestab.h"
#include "cipher/Endian.h"

#include <openssl/crypto.h>

namespace {

inline uint32_t SubWord(uint32_t w)
{
    const uint8_t* s = aes_tables.sbox;
    return uint32_t(s[w & 0xFF]) | uint32_t(s[(w >> 8) & 0xFF]) << 8
        | uint32_t(s[(w >> 16) & 0xFF]) << 16 | uint32_t(s[w >> 24]) << 24;
}

inline uint32_t InvMixColumn(uint32_t w)
{
    return aes_tables.im[0][w & 0xFF] ^ aes_tables.im[1][(w >> 8) & 0xFF]
        ^ aes_tables.im[2][(w >> 16) & 0xFF] ^ aes_tables.im[3][w >> 24];
}

// Key length in bytes, or 0 when the length is not one AES takes.
int KeyBytes(int keyLength)
{
    switch (keyLength) {
    case 16: case 128: return 16;
    case 24: case 192: return 24;
    case 32: case 256: return 32;
    default: return 0;
    }
}

// FIPS-197 key expansion: 4 * (rounds + 1) words; returns the number of rounds.
int ExpandKey(const unsigned char* key, int keyBytes, uint32_t* w)
{
    // A 16-byte key gives nk 4, 10 rounds and 44 words; a 32-byte key gives nk 8, 14 rounds and 60
    // words, the full size of ks.
    const int nk = keyBytes / 4;
    const int rounds = nk + 6;
    const int total = 4 * (rounds + 1);
    for (int i = 0; i < nk; ++i)
        w[i] = LE32Load(key + 4 * i);
    for (int i = nk; i < total; ++i) {
        uint32_t temp = w[i - 1];
        // With little-endian words, shifting right by 8 moves the key's second byte to the bottom,
        // which is RotWord. i / nk - 1 reaches at most 9 (i = 40 for nk 4), inside rcon's ten
        // entries.
        if (i % nk == 0)
            temp = SubWord((temp >> 8) | (temp << 24)) ^ aes_tables.rcon[i / nk - 1];
        else if (nk > 6 && i % nk == 4)
            temp = SubWord(temp);
        w[i] = w[i - nk] ^ temp;
    }
    return rounds;
}

}

int aes_encrypt_key(const unsigned char* key, int keyLength, aes_encrypt_ctx* cx)
{
    const int keyBytes = KeyBytes(keyLength);
    // A rejected length returns here before cx is touched; otherwise cx is zeroed first, so words
    // past 4 * (rounds + 1) stay 0.
    if (keyBytes == 0)
        return 1;
    *cx = aes_encrypt_ctx{};
    cx->inf = 16u * ExpandKey(key, keyBytes, cx->ks);
    return 0;
}

int aes_decrypt_key(const unsigned char* key, int keyLength, aes_decrypt_ctx* cx)
{
    const int keyBytes = KeyBytes(keyLength);
    if (keyBytes == 0)
        return 1;
    aes_encrypt_ctx enc{};
    const int rounds = ExpandKey(key, keyBytes, enc.ks);

    // Equivalent inverse cipher: round keys in reverse order, the inner ones through
    // InvMixColumns.
    *cx = aes_decrypt_ctx{};
    for (int round = 0; round <= rounds; ++round) {
        for (int c = 0; c < 4; ++c) {
            // Decryption round 0 takes the last encryption round key: with 10 rounds, round 1
            // reads words 36 to 39 and round 10 reads words 0 to 3.
            const uint32_t w = enc.ks[4 * (rounds - round) + c];
            cx->ks[4 * round + c] = (round == 0 || round == rounds) ? w : InvMixColumn(w);
        }
    }
    cx->inf = 16u * rounds;
    // The temporary encryption schedule is wiped, so only the decryption form of the key remains.
    OPENSSL_cleanse(&enc, sizeof(enc));
    return 0;
}

// Fixed-length wrappers pass a byte count and share the full functions' checks and return values.
int aes_encrypt_key128(const unsigned char* key, aes_encrypt_ctx* cx) { return aes_encrypt_key(key, 16, cx); }
int aes_encrypt_key192(const unsigned char* key, aes_encrypt_ctx* cx) { return aes_encrypt_key(key, 24, cx); }
int aes_encrypt_key256(const unsigned char* key, aes_encrypt_ctx* cx) { return aes_encrypt_key(key, 32, cx); }
int aes_decrypt_key128(const unsigned char* key, aes_decrypt_ctx* cx) { return aes_decrypt_key(key, 16, cx); }
int aes_decrypt_key192(const unsigned char* key, aes_decrypt_ctx* cx) { return aes_decrypt_key(key, 24, cx); }
int aes_decrypt_key256(const unsigned char* key, aes_decrypt_ctx* cx) { return aes_decrypt_key(key, 32, cx); }
