#pragma once
#include <cstdint>

// Twofish with 128-bit blocks, as specified by its designers. Blocks and keys are read as
// little-endian 32-bit words.

constexpr int TWOFISH_KS_SIZE = 4288;

struct twofish_key_schedule {
    uint32_t keyLength;  // bits
    uint32_t k[40];      // round subkeys
    uint32_t s[4];       // S-box key words, first used last
    uint32_t mk[4][256]; // key-dependent S-boxes times the MDS columns
};

static_assert(sizeof(twofish_key_schedule) <= TWOFISH_KS_SIZE, "a Twofish key schedule fits 4288 bytes");

// The shared tables: the permutations q0 and q1, and the MDS columns times every byte.
extern uint8_t q_tab[2][256];
extern uint32_t m_tab[4][256];

// keyBits is 128, 192 or 256; false (nothing written) for any other length. Builds the shared
// tables once per process, first.
bool twofish_set_key(unsigned char* ks, const unsigned char* key, int keyBits);
void twofish_encrypt(const unsigned char* ks, const unsigned char* in, unsigned char* out);
void twofish_decrypt(const unsigned char* ks, const unsigned char* in, unsigned char* out);
