/*
 * Implements DES and three-key Triple DES on blocks held as two little-endian 32-bit words. Join
 * and Split byte-swap those words into a 64-bit value whose byte 0 is most significant, which is
 * the bit order the standard tables use. The S-box and P tables and the initial and final
 * permutations are expanded at compile time into lookup tables. Rounds runs the sixteen Feistel
 * rounds between the permutations. Cbc chains any one-block function across a buffer, and small
 * adapters let single and Triple DES share it.
 */
#include "cipher/Des.h"

#include "cipher/Endian.h"

#include <openssl/crypto.h>

#include <array>

namespace {

const uint8_t kSboxes[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8,  3,  10, 6,  12, 5,  9,  0, 7,  0, 15, 7,  4,  14, 2,
     13, 1,  10, 6, 12, 11, 9,  5,  3,  8,  4,  1,  14, 8,  13, 6, 2, 11, 15, 12, 9,  7,
     3,  10, 5,  0, 15, 12, 8,  2,  4,  9,  1,  7,  5,  11, 3,  14, 10, 0, 6,  13},
    {15, 1,  8,  14, 6,  11, 3, 4, 9,  7, 2,  13, 12, 0, 5,  10, 3,  13, 4, 7,  15, 2,
     8,  14, 12, 0,  1,  10, 6, 9, 11, 5, 0,  14, 7,  11, 10, 4, 13, 1,  5, 8,  12, 6,
     9,  3,  2,  15, 13, 8,  10, 1, 3,  15, 4, 2,  11, 6,  7,  12, 0, 5,  14, 9},
    {10, 0,  9,  14, 6, 3,  15, 5,  1,  13, 12, 7,  11, 4,  2,  8,  13, 7, 0,  9,  3,  4,
     6,  10, 2,  8,  5, 14, 12, 11, 15, 1,  13, 6,  4,  9,  8,  15, 3,  0, 11, 1,  2,  12,
     5,  10, 14, 7,  1, 10, 13, 0,  6,  9,  8,  7,  4,  15, 14, 3,  11, 5, 2,  12},
    {7,  13, 14, 3, 0,  6,  9,  10, 1,  2,  8,  5,  11, 12, 4,  15, 13, 8, 11, 5,  6,  15,
     0,  3,  4,  7, 2,  12, 1,  10, 14, 9,  10, 6,  9,  0,  12, 11, 7,  13, 15, 1, 3,  14,
     5,  2,  8,  4, 3,  15, 0,  6,  10, 1,  13, 8,  9,  4,  5,  11, 12, 7,  2,  14},
    {2,  12, 4, 1,  7,  10, 11, 6,  8,  5,  3,  15, 13, 0, 14, 9,  14, 11, 2,  12, 4,  7,
     13, 1,  5, 0,  15, 10, 3,  9,  8,  6,  4,  2,  1,  11, 10, 13, 7, 8,  15, 9,  12, 5,
     6,  3,  0, 14, 11, 8,  12, 7,  1,  14, 2,  13, 6,  15, 0,  9,  10, 4, 5,  3},
    {12, 1,  10, 15, 9, 2,  6,  8,  0,  13, 3,  4,  14, 7,  5,  11, 10, 15, 4,  2,  7,  12,
     9,  5,  6,  1,  13, 14, 0, 11, 3,  8,  9,  14, 15, 5,  2,  8,  12, 3,  7,  0,  4,  10,
     1,  13, 11, 6,  4,  3,  2, 12, 9,  5,  15, 10, 11, 14, 1,  7,  6,  0,  8,  13},
    {4,  11, 2,  14, 15, 0, 8,  13, 3,  12, 9, 7,  5,  10, 6, 1,  13, 0,  11, 7,  4,  9,
     1,  10, 14, 3,  5,  12, 2, 15, 8,  6,  1,  4,  11, 13, 12, 3, 7,  14, 10, 15, 6, 8,
     0,  5,  9,  2,  6,  11, 13, 8, 1,  4,  10, 7,  9,  5,  0,  15, 14, 2, 3,  12},
    {13, 2,  8,  4,  6,  15, 11, 1,  10, 9,  3,  14, 5, 0,  12, 7,  1,  15, 13, 8, 10, 3,
     7,  4,  12, 5,  6,  11, 0,  14, 9,  2,  7,  11, 4, 1,  9,  12, 14, 2,  0,  6, 10, 13,
     15, 3,  5,  8,  2,  1,  14, 7,  4,  10, 8,  13, 15, 12, 9, 0,  3,  5,  6,  11},
};

const uint8_t kP[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                        2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};

const uint8_t kIp[64] = {58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
                         62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
                         57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
                         61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};

// Built only by BuildTables and used only through the constant kTables.
struct Tables {
    // S-box i and the permutation P of a 6-bit group.
    uint32_t sp[8][64];
    // The initial and final permutations, one byte of the block at a time.
    uint64_t ip[8][256];
    uint64_t fp[8][256];
};

constexpr Tables BuildTables()
{
    Tables t{};
    for (int box = 0; box < 8; ++box)
        for (int v = 0; v < 64; ++v) {
            // The outer bits of the 6-bit group pick the S-box row and the middle four bits pick
            // the column. Example: v = 33 (binary 100001) gives row 3 and column 0, so entry 48.
            const int row = ((v >> 4) & 2) | (v & 1);
            // Box 0 lands in the top nibble and box 7 in the bottom one, so the P step below sees
            // all eight outputs at their standard bit positions.
            const uint32_t s = uint32_t(kSboxes[box][16 * row + ((v >> 1) & 15)]) << (28 - 4 * box);
            uint32_t p = 0;
            // Output bit i, counted from the most significant bit, takes input bit kP[i], counted
            // from 1 at the most significant end.
            for (int i = 0; i < 32; ++i)
                p |= ((s >> (32 - kP[i])) & 1) << (31 - i);
            t.sp[box][v] = p;
        }
    uint8_t fp[64] = {};
    // Inverts kIp to get the final permutation, so fp undoes ip exactly.
    for (int i = 0; i < 64; ++i)
        fp[kIp[i] - 1] = static_cast<uint8_t>(i + 1);
    // A bit permutation sends each input bit to one place, so the result for a whole block is the
    // OR of the results for its eight bytes taken alone. Each table entry stores that result for
    // one byte value at one byte position.
    for (int byte = 0; byte < 8; ++byte)
        for (int v = 0; v < 256; ++v) {
            const uint64_t in = uint64_t(v) << (56 - 8 * byte);
            uint64_t ip = 0, out = 0;
            for (int i = 0; i < 64; ++i) {
                ip |= ((in >> (64 - kIp[i])) & 1) << (63 - i);
                out |= ((in >> (64 - fp[i])) & 1) << (63 - i);
            }
            t.ip[byte][v] = ip;
            t.fp[byte][v] = out;
        }
    return t;
}

constexpr Tables kTables = BuildTables();

// Eight lookups replace 64 single-bit moves.
uint64_t Permute(const uint64_t (&table)[8][256], uint64_t block)
{
    uint64_t out = 0;
    for (int byte = 0; byte < 8; ++byte)
        out |= table[byte][(block >> (56 - 8 * byte)) & 0xFF];
    return out;
}

inline uint32_t Rol(uint32_t x, int n)
{
    // A shift by 32 is undefined for a 32-bit value, so a count of 0 is returned unchanged.
    return n == 0 ? x : (x << n) | (x >> (32 - n));
}

uint32_t F(uint32_t r, const uint8_t* subkey)
{
    uint32_t out = 0;
    for (int group = 0; group < 8; ++group)
        out |= kTables.sp[group][((Rol(r, (4 * group + 31) % 32) >> 26) ^ subkey[group]) & 0x3F];
    return out;
}

// The block as the standard numbers its bits: byte 0 most significant.
uint64_t Join(const uint32_t* data)
{
    return uint64_t(MirrorBytes32(data[0])) << 32 | MirrorBytes32(data[1]);
}

void Split(uint64_t block, uint32_t* data)
{
    data[0] = MirrorBytes32(static_cast<uint32_t>(block >> 32));
    data[1] = MirrorBytes32(static_cast<uint32_t>(block));
}

// The 16 rounds on the halves of the permuted block, ending with the halves swapped.
uint64_t Rounds(uint64_t block, const des_key_schedule* schedule, int encrypt)
{
    uint32_t l = static_cast<uint32_t>(block >> 32), r = static_cast<uint32_t>(block);
    for (int round = 0; round < 16; ++round) {
        // Decryption uses the same rounds with the subkeys in reverse order.
        const uint32_t next = l ^ F(r, schedule->k[encrypt ? round : 15 - round]);
        l = r;
        r = next;
    }
    return uint64_t(r) << 32 | l;
}

void Cbc(const unsigned char* in, unsigned char* out, size_t length, unsigned char* ivec, int encrypt,
         void (*block)(uint32_t*, const void*, int), const void* keys)
{
    uint32_t iv[2] = {LE32Load(ivec), LE32Load(ivec + 4)};
    // Only whole 8-byte blocks are processed; with a length under 8 nothing is written and the IV
    // stays unchanged.
    for (size_t pos = 0; pos + 8 <= length; pos += 8) {
        uint32_t data[2] = {LE32Load(in + pos), LE32Load(in + pos + 4)};
        // Decryption needs the ciphertext as the next IV, but data is overwritten by the block
        // call, so a copy is kept first.
        const uint32_t cipher[2] = {data[0], data[1]};
        if (encrypt) {
            data[0] ^= iv[0];
            data[1] ^= iv[1];
            block(data, keys, 1);
            iv[0] = data[0];
            iv[1] = data[1];
        } else {
            block(data, keys, 0);
            data[0] ^= iv[0];
            data[1] ^= iv[1];
            iv[0] = cipher[0];
            iv[1] = cipher[1];
        }
        LE32Store(data[0], out + pos);
        LE32Store(data[1], out + pos + 4);
    }
    // The IV written back is the last ciphertext block, so a later call can continue the same
    // chain.
    LE32Store(iv[0], ivec);
    LE32Store(iv[1], ivec + 4);
    OPENSSL_cleanse(iv, sizeof(iv));
}

// Packs three schedules behind one pointer so Triple DES fits the single-key block signature that
// Cbc takes.
struct ThreeKeys {
    const des_key_schedule* ks[3];
};

void SingleBlock(uint32_t* data, const void* keys, int encrypt)
{
    des_encrypt(data, static_cast<const des_key_schedule*>(keys), encrypt);
}

void TripleBlock(uint32_t* data, const void* keys, int encrypt)
{
    const auto* three = static_cast<const ThreeKeys*>(keys);
    if (encrypt)
        des_encrypt3(data, three->ks[0], three->ks[1], three->ks[2]);
    else
        des_decrypt3(data, three->ks[0], three->ks[1], three->ks[2]);
}

}

void des_encrypt2(uint32_t* data, const des_key_schedule* schedule, int encrypt)
{
    // Leaves out the initial and final permutations, for callers that apply them themselves.
    Split(Rounds(Join(data), schedule, encrypt), data);
}

void des_encrypt(uint32_t* data, const des_key_schedule* schedule, int encrypt)
{
    const uint64_t block = Permute(kTables.ip, Join(data));
    Split(Permute(kTables.fp, Rounds(block, schedule, encrypt)), data);
}

void des_encrypt3(uint32_t* data, const des_key_schedule* ks1, const des_key_schedule* ks2,
                  const des_key_schedule* ks3)
{
    // FP followed by IP cancels, so the three stages share one pair of permutations. Each Rounds
    // call already ends with the halves swapped, as the next stage expects.
    uint64_t block = Permute(kTables.ip, Join(data));
    block = Rounds(block, ks1, DES_ENCRYPT);
    block = Rounds(block, ks2, DES_DECRYPT);
    block = Rounds(block, ks3, DES_ENCRYPT);
    Split(Permute(kTables.fp, block), data);
}

void des_decrypt3(uint32_t* data, const des_key_schedule* ks1, const des_key_schedule* ks2,
                  const des_key_schedule* ks3)
{
    uint64_t block = Permute(kTables.ip, Join(data));
    // Undoes des_encrypt3 by running the keys in reverse order with the directions flipped.
    block = Rounds(block, ks3, DES_DECRYPT);
    block = Rounds(block, ks2, DES_ENCRYPT);
    block = Rounds(block, ks1, DES_DECRYPT);
    Split(Permute(kTables.fp, block), data);
}

void des_ncbc_encrypt(const unsigned char* in, unsigned char* out, size_t length,
                      const des_key_schedule* schedule, unsigned char* ivec, int encrypt)
{
    Cbc(in, out, length, ivec, encrypt, SingleBlock, schedule);
}

void des_ede3_cbc_encrypt(const unsigned char* in, unsigned char* out, size_t length,
                          const des_key_schedule* ks1, const des_key_schedule* ks2,
                          const des_key_schedule* ks3, unsigned char* ivec, int encrypt)
{
    const ThreeKeys keys = {{ks1, ks2, ks3}};
    Cbc(in, out, length, ivec, encrypt, TripleBlock, &keys);
}
