#pragma once
#include <cstdint>

// AES (FIPS-197) key schedule, 244 bytes: sixty round-key words, then a word holding
// 16 times the number of rounds (160, 192 or 224).
struct aes_encrypt_ctx {
    uint32_t ks[60];
    uint32_t inf;
};

struct aes_decrypt_ctx {
    uint32_t ks[60];
    uint32_t inf;
};

static_assert(sizeof(aes_encrypt_ctx) == 244 && sizeof(aes_decrypt_ctx) == 244,
              "an AES key schedule takes 244 bytes");

// One 16-byte block; in and out may be the same. 0, or 1 without writing when the
// schedule has no valid round marker.
int aes_encrypt(const unsigned char* in, unsigned char* out, const aes_encrypt_ctx* cx);
int aes_decrypt(const unsigned char* in, unsigned char* out, const aes_decrypt_ctx* cx);
