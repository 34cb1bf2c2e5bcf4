/*
 * Computes RIPEMD-160 with a streaming context. RMD160Update buffers partial input and hands each
 * full 64-byte block to RMD160Transform, which runs two 80-step lines over the five state words
 * and folds them back into the state. RMD160Final pads, appends the bit count and writes the
 * digest. It then wipes the context, so the context must go through RMD160Init again before reuse.
 */
#include "cipher/Rmd160.h"

#include "cipher/Endian.h"

#include <openssl/crypto.h>

#include <cstring>

namespace {

// For each of the 80 left-line steps, the index of the message word it reads; kWordRight does the
// same for the right line.
const uint8_t kWordLeft[80] = {
    0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15,
    7, 4, 13, 1, 10, 6, 15, 3, 12, 0, 9, 5, 2, 14, 11, 8,
    3, 10, 14, 4, 9, 15, 8, 1, 2, 7, 0, 6, 13, 11, 5, 12,
    1, 9, 11, 10, 0, 8, 12, 4, 13, 3, 7, 15, 14, 5, 6, 2,
    4, 0, 5, 9, 7, 12, 2, 10, 14, 1, 3, 8, 11, 6, 15, 13};
const uint8_t kWordRight[80] = {
    5, 14, 7, 0, 9, 2, 11, 4, 13, 6, 15, 8, 1, 10, 3, 12,
    6, 11, 3, 7, 0, 13, 5, 10, 14, 15, 8, 12, 4, 9, 1, 2,
    15, 5, 1, 3, 7, 14, 6, 9, 11, 8, 12, 2, 10, 0, 4, 13,
    8, 6, 4, 1, 3, 11, 15, 0, 5, 12, 2, 13, 9, 7, 10, 14,
    12, 15, 10, 4, 1, 5, 8, 7, 6, 2, 13, 14, 0, 3, 9, 11};
// Per-step rotation amounts for the left line; kShiftRight does the same for the right line.
const uint8_t kShiftLeft[80] = {
    11, 14, 15, 12, 5, 8, 7, 9, 11, 13, 14, 15, 6, 7, 9, 8,
    7, 6, 8, 13, 11, 9, 7, 15, 7, 12, 15, 9, 11, 7, 13, 12,
    11, 13, 6, 7, 14, 9, 13, 15, 14, 8, 13, 6, 5, 12, 7, 5,
    11, 12, 14, 15, 14, 15, 9, 8, 9, 14, 5, 6, 8, 6, 5, 12,
    9, 15, 5, 11, 6, 8, 13, 12, 5, 12, 13, 14, 11, 8, 5, 6};
const uint8_t kShiftRight[80] = {
    8, 9, 9, 11, 13, 15, 15, 5, 7, 7, 8, 11, 14, 14, 12, 6,
    9, 13, 15, 7, 12, 8, 9, 11, 7, 7, 12, 7, 6, 15, 13, 11,
    9, 7, 15, 11, 8, 6, 6, 14, 12, 13, 5, 14, 13, 13, 7, 5,
    15, 5, 8, 11, 14, 14, 6, 14, 6, 9, 12, 9, 12, 5, 15, 8,
    8, 5, 12, 9, 12, 5, 14, 6, 8, 13, 6, 5, 15, 13, 11, 11};
// One additive constant for each group of 16 steps, chosen by j = i / 16.
const uint32_t kConstLeft[5] = {0x00000000u, 0x5A827999u, 0x6ED9EBA1u, 0x8F1BBCDCu, 0xA953FD4Eu};
const uint32_t kConstRight[5] = {0x50A28BE6u, 0x5C4DD124u, 0x6D703EF3u, 0x7A6D76E9u, 0x00000000u};

inline uint32_t Rol(uint32_t x, int n)
{
    // Every shift used here (5 to 15, and 10) is nonzero, so neither shift reaches 32.
    return (x << n) | (x >> (32 - n));
}

// The five boolean functions; round j of the left line uses F(j), of the right line F(4 - j).
inline uint32_t F(int j, uint32_t x, uint32_t y, uint32_t z)
{
    switch (j) {
    case 0: return x ^ y ^ z;
    case 1: return (x & y) | (~x & z);
    case 2: return (x | ~y) ^ z;
    case 3: return (x & z) | (y & ~z);
    default: return x ^ (y | ~z);
    }
}

}

void RMD160Transform(uint32_t* state, const unsigned char* block)
{
    uint32_t x[16];
    for (int i = 0; i < 16; ++i)
        x[i] = LE32Load(block + 4 * i);

    uint32_t al = state[0], bl = state[1], cl = state[2], dl = state[3], el = state[4];
    // Both lines start from the same five state words.
    uint32_t ar = al, br = bl, cr = cl, dr = dl, er = el;
    for (int i = 0; i < 80; ++i) {
        const int j = i / 16;
        uint32_t t = Rol(al + F(j, bl, cl, dl) + x[kWordLeft[i]] + kConstLeft[j], kShiftLeft[i]) + el;
        al = el;
        el = dl;
        // Before c takes b's value, the old c is rotated by 10 bits and moved into d.
        dl = Rol(cl, 10);
        cl = bl;
        bl = t;
        t = Rol(ar + F(4 - j, br, cr, dr) + x[kWordRight[i]] + kConstRight[j], kShiftRight[i]) + er;
        ar = er;
        er = dr;
        dr = Rol(cr, 10);
        cr = br;
        br = t;
    }
    // The new word 0 is held in t because state[1] is overwritten before it, and state[4] still
    // needs the old state[0].
    const uint32_t t = state[1] + cl + dr;
    state[1] = state[2] + dl + er;
    state[2] = state[3] + el + ar;
    state[3] = state[4] + al + br;
    state[4] = state[0] + bl + cr;
    state[0] = t;
    OPENSSL_cleanse(x, sizeof(x));
}

void RMD160Init(RMD160_CTX* ctx)
{
    ctx->state[0] = 0x67452301u;
    ctx->state[1] = 0xEFCDAB89u;
    ctx->state[2] = 0x98BADCFEu;
    ctx->state[3] = 0x10325476u;
    ctx->state[4] = 0xC3D2E1F0u;
    ctx->count = 0;
    std::memset(ctx->buffer, 0, sizeof(ctx->buffer));
}

void RMD160Update(RMD160_CTX* ctx, const unsigned char* data, size_t length)
{
    // count holds bits, so buffered bytes are (count / 8) mod 64: for example, 800 bits gives 100
    // bytes, so 36 bytes are buffered.
    size_t used = static_cast<size_t>((ctx->count / 8) % RIPEMD160_BLOCK_SIZE);
    // The total is raised before any block is processed, so RMD160Final reads the full length.
    ctx->count += static_cast<uint64_t>(length) * 8;
    if (used != 0) {
        const size_t take = length < RIPEMD160_BLOCK_SIZE - used ? length : RIPEMD160_BLOCK_SIZE - used;
        std::memcpy(ctx->buffer + used, data, take);
        data += take;
        length -= take;
        used += take;
        // A block that is still unfilled stays buffered until more input arrives.
        if (used < RIPEMD160_BLOCK_SIZE)
            return;
        RMD160Transform(ctx->state, ctx->buffer);
    }
    // Whole blocks are compressed straight from the caller's data without copying.
    for (; length >= RIPEMD160_BLOCK_SIZE; data += RIPEMD160_BLOCK_SIZE, length -= RIPEMD160_BLOCK_SIZE)
        RMD160Transform(ctx->state, data);
    if (length != 0)
        std::memcpy(ctx->buffer, data, length);
}

void RMD160Final(unsigned char* digest, RMD160_CTX* ctx)
{
    if (digest != nullptr) {
        const uint64_t bits = ctx->count;
        const size_t used = static_cast<size_t>((bits / 8) % RIPEMD160_BLOCK_SIZE);
        // A single 0x80 byte followed by zeros; two blocks' worth is enough for any padding
        // length.
        unsigned char pad[2 * RIPEMD160_BLOCK_SIZE] = {0x80};
        unsigned char length[8];
        LE64Store(bits, length);
        // The padding brings the length to 56 mod 64: 50 buffered bytes need 6, and 60 need 60
        // (reaching 120). The 8-byte little-endian bit count then completes the block.
        RMD160Update(ctx, pad, (used < 56 ? 56 : 120) - used);
        RMD160Update(ctx, length, sizeof(length));
        for (int i = 0; i < 5; ++i)
            LE32Store(ctx->state[i], digest + 4 * i);
    }
    // Wiped even when digest is null, which lets a caller discard a context.
    OPENSSL_cleanse(ctx, sizeof(*ctx));
}
