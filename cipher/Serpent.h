#pragma once
#include <cstdint>

// Serpent with 128-bit blocks, as specified by its designers. Blocks and keys are read as
// little-endian 32-bit words, word 0 first.

constexpr int SERPENT_KS_SIZE = 560;

// The 8 words of the padded key, then the 132 round-key words.
struct serpent_key_schedule {
    uint32_t padded[8];
    uint32_t rk[132];
};

static_assert(sizeof(serpent_key_schedule) == SERPENT_KS_SIZE, "a Serpent key schedule takes 560 bytes");

// keyLength counts bytes (at most 32); a shorter key is padded with a single 1 bit.
void serpent_set_key(const unsigned char* key, int keyLength, unsigned char* ks);
void serpent_encrypt(const unsigned char* in, unsigned char* out, const unsigned char* ks);
void serpent_decrypt(const unsigned char* in, unsigned char* out, const unsigned char* ks);
