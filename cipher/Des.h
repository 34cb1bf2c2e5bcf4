#pragma once
#include <cstddef>
#include <cstdint>

// DES (FIPS 46-3) and Triple DES with three keys in encrypt-decrypt-encrypt order. A block is
// handled as two 32-bit words loaded little-endian from its 8 bytes.

constexpr int DES_KS_SIZE = 128;

// The 16 round subkeys, each as its eight 6-bit groups.
struct des_key_schedule {
    uint8_t k[16][8];
};

static_assert(sizeof(des_key_schedule) == DES_KS_SIZE, "a DES key schedule takes 128 bytes");

constexpr int DES_ENCRYPT = 1;
constexpr int DES_DECRYPT = 0;

// Source Set_key: key schedules and key checks. Parity bits are ignored everywhere.
extern const unsigned char weak_keys[18][8];
extern const int des_check_key;
// 0, or -2 when the key is weak; the schedule is built in both cases.
int des_set_key(const unsigned char* key, des_key_schedule* schedule);
int des_key_sched(const unsigned char* key, des_key_schedule* schedule);
int des_is_weak_key(const unsigned char* key);
void des_set_odd_parity(unsigned char* key);

// Source Des_enc: one block as two words, with and without the initial and final permutations;
// Triple DES inside one pair of permutations; CBC over whole 8-byte blocks of a buffer, the IV
// updated to the last ciphertext block (bytes beyond the last whole block are left alone).
void des_encrypt(uint32_t* data, const des_key_schedule* schedule, int encrypt);
void des_encrypt2(uint32_t* data, const des_key_schedule* schedule, int encrypt);
void des_encrypt3(uint32_t* data, const des_key_schedule* ks1, const des_key_schedule* ks2,
                  const des_key_schedule* ks3);
void des_decrypt3(uint32_t* data, const des_key_schedule* ks1, const des_key_schedule* ks2,
                  const des_key_schedule* ks3);
void des_ncbc_encrypt(const unsigned char* in, unsigned char* out, size_t length,
                      const des_key_schedule* schedule, unsigned char* ivec, int encrypt);
void des_ede3_cbc_encrypt(const unsigned char* in, unsigned char* out, size_t length,
                          const des_key_schedule* ks1, const des_key_schedule* ks2,
                          const des_key_schedule* ks3, unsigned char* ivec, int encrypt);

// Source Ecb3_enc: one 8-byte Triple DES block; in and out may be the same.
void des_ecb3_encrypt(const unsigned char* in, unsigned char* out, const des_key_schedule* ks1,
                      const des_key_schedule* ks2, const des_key_schedule* ks3, int encrypt);
