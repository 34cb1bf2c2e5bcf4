/*
 * Computes the Whirlpool hash through an init, add and finalize context. WHIRLPOOL_add appends
 * bits to a 64-byte buffer, taking a bulk byte-copy path when the buffer is byte-aligned and a
 * bitwise path otherwise. It runs processBuffer each time 512 bits are gathered and adds every bit
 * count into a 256-bit big-endian length. processBuffer wraps a 10-round block cipher, whose
 * tables are computed at compile time, in a Miyaguchi-Preneel step. WHIRLPOOL_finalize pads with a
 * one bit, zeros and the length, then clears the context, so WHIRLPOOL_init must run again before
 * reuse.
 */
#include "cipher/Whirlpool.h"

#include "cipher/Endian.h"

#include <openssl/crypto.h>

#include <array>
#include <cstring>

namespace {

constexpr int kRounds = 10;

// The reduction is fixed here; constexpr lets the S-box and tables be built at compile time.
constexpr unsigned GfMul(unsigned a, unsigned b)
{
    unsigned product = 0;
    for (; b != 0; b >>= 1) {
        if (b & 1)
            product ^= a;
        a <<= 1;
        if (a & 0x100)
            a ^= 0x11D;
    }
    return product;
}

// The S-box from its mini-boxes E, E^-1 and R.
constexpr std::array<uint8_t, 256> BuildSbox()
{
    const uint8_t e[16] = {0x1, 0xB, 0x9, 0xC, 0xD, 0x6, 0xF, 0x3, 0xE, 0x8, 0x7, 0x4, 0xA, 0x2, 0x5, 0x0};
    const uint8_t r[16] = {0x7, 0xC, 0xB, 0xD, 0xE, 0x4, 0x9, 0xF, 0x6, 0x3, 0x8, 0xA, 0x2, 0x5, 0x1, 0x0};
    // inverse becomes E^-1 by inverting the permutation e.
    uint8_t inverse[16] = {};
    for (int i = 0; i < 16; ++i)
        inverse[e[i]] = static_cast<uint8_t>(i);
    std::array<uint8_t, 256> sbox{};
    // For each byte, the high nibble goes through E and the low nibble through E^-1. Their XOR
    // goes through R, and that mix is XORed back into both before a final E and E^-1.
    for (int u = 0; u < 256; ++u) {
        const int a = e[u >> 4];
        const int b = inverse[u & 15];
        const int mix = r[a ^ b];
        sbox[u] = static_cast<uint8_t>(e[a ^ mix] << 4 | inverse[b ^ mix]);
    }
    return sbox;
}

constexpr std::array<uint8_t, 256> kSbox = BuildSbox();

// c holds eight byte-rotated copies of one column table, and rc holds the round constants.
struct Tables {
    uint64_t c[8][256];
    uint64_t rc[kRounds];
};

// c[t][x]: the S-box output of x times row t of the circulant matrix cir(1, 1, 4, 1, 8, 5, 2, 9),
// most significant byte first.
constexpr Tables BuildTables()
{
    const unsigned row[8] = {1, 1, 4, 1, 8, 5, 2, 9};
    Tables tables{};
    for (int x = 0; x < 256; ++x) {
        uint64_t word = 0;
        for (int j = 0; j < 8; ++j)
            word = word << 8 | GfMul(kSbox[x], row[j]);
        for (int t = 0; t < 8; ++t)
            tables.c[t][x] = t == 0 ? word : (word >> (8 * t)) | (word << (64 - 8 * t));
    }
    // Round constant r is S-box bytes 8r to 8r+7, most significant first; for example, r=1 takes
    // kSbox[8..15].
    for (int r = 0; r < kRounds; ++r) {
        uint64_t word = 0;
        for (int j = 0; j < 8; ++j)
            word = word << 8 | kSbox[8 * r + j];
        tables.rc[r] = word;
    }
    return tables;
}

constexpr Tables kTables = BuildTables();

// For output word i, byte t (counting from the top) of input word (i - t) mod 8 indexes table t.
// The XOR of the eight lookups performs the S-box, the column shift and the matrix mix. in and out
// must not overlap, since in is still read after out words are written.
void Round(const uint64_t* in, uint64_t* out)
{
    for (int i = 0; i < 8; ++i) {
        uint64_t word = 0;
        for (int t = 0; t < 8; ++t)
            word ^= kTables.c[t][(in[(i - t) & 7] >> (56 - 8 * t)) & 0xFF];
        out[i] = word;
    }
}

// Adds bits into the 32-byte big-endian counter from the last byte upward, stopping once both
// carry and remaining bits are zero. Example: a last byte of 0xFF plus 1 becomes 0x00 and carries
// 1 into byte 30.
void AddLength(whirlpool_ctx* ctx, uint64_t bits)
{
    unsigned carry = 0;
    for (int i = 31; i >= 0 && (carry != 0 || bits != 0); --i) {
        carry += ctx->bitLength[i] + static_cast<unsigned>(bits & 0xFF);
        ctx->bitLength[i] = static_cast<unsigned char>(carry);
        carry >>= 8;
        bits >>= 8;
    }
}

void BufferFull(whirlpool_ctx* ctx)
{
    processBuffer(ctx);
    // Clearing is needed because AddBits and finalize OR bits into the buffer.
    std::memset(ctx->buffer, 0, sizeof(ctx->buffer));
    ctx->bufferBits = 0;
    ctx->bufferPos = 0;
}

// Appends the n (1 to 8) most significant bits of value.
void AddBits(whirlpool_ctx* ctx, unsigned value, int n)
{
    // Keeps only the top n bits of the low byte; for example, n=3 masks with 0xE0.
    value &= 0xFFu << (8 - n) & 0xFF;
    // Bits already used in the current byte; shifting value right by this places the new bits
    // after them.
    const int used = ctx->bufferBits & 7;
    ctx->buffer[ctx->bufferPos] |= static_cast<unsigned char>(value >> used);
    // The bits fit without finishing the current byte.
    if (used + n < 8) {
        ctx->bufferBits += n;
        return;
    }
    ctx->bufferPos++;
    ctx->bufferBits += 8 - used;
    // The buffer can only fill at a byte boundary, so it is compressed here before any leftover
    // bits go into the next byte.
    if (ctx->bufferBits == 512)
        BufferFull(ctx);
    const int left = n - (8 - used);
    if (left > 0) {
        // The next byte is fresh, either zero or just cleared, so it is assigned rather than ORed.
        ctx->buffer[ctx->bufferPos] = static_cast<unsigned char>(value << (8 - used));
        ctx->bufferBits += left;
    }
}

}

void processBuffer(whirlpool_ctx* ctx)
{
    uint64_t block[8], state[8], key[8], next[8];
    for (int i = 0; i < 8; ++i) {
        block[i] = BE64Load(ctx->buffer + 8 * i);
        key[i] = ctx->hash[i];
        // The state starts as the block XOR the chaining value, which also serves as the first
        // round key.
        state[i] = block[i] ^ key[i];
    }
    // Each round first advances the key by one keyless round plus the round constant, then rounds
    // the state and adds the new key.
    for (int r = 0; r < kRounds; ++r) {
        Round(key, next);
        next[0] ^= kTables.rc[r];
        std::memcpy(key, next, sizeof(key));
        Round(state, next);
        for (int i = 0; i < 8; ++i)
            state[i] = next[i] ^ key[i];
    }
    // The feed-forward: the new hash is the old hash XOR the cipher output XOR the block.
    for (int i = 0; i < 8; ++i)
        ctx->hash[i] ^= state[i] ^ block[i];
    OPENSSL_cleanse(block, sizeof(block));
    OPENSSL_cleanse(state, sizeof(state));
    OPENSSL_cleanse(key, sizeof(key));
    OPENSSL_cleanse(next, sizeof(next));
}

void WHIRLPOOL_init(whirlpool_ctx* ctx)
{
    // All zero: the initial hash value, an empty buffer and a zero length.
    std::memset(ctx, 0, sizeof(*ctx));
}

void WHIRLPOOL_add(const unsigned char* data, uint64_t bitCount, whirlpool_ctx* ctx)
{
    // The length counts every added bit, whichever path the bits take.
    AddLength(ctx, bitCount);
    // A partial count takes the low bits of the first byte, moved to the top for AddBits. Example:
    // bitCount 11 takes the low 3 bits of data[0] and then one whole byte.
    const int partial = static_cast<int>(bitCount % 8);
    if (partial != 0)
        AddBits(ctx, static_cast<unsigned>(*data++) << (8 - partial), partial);
    size_t whole = static_cast<size_t>(bitCount / 8);
    // Once the buffer is off a byte boundary, every following byte must go in bitwise.
    if ((ctx->bufferBits & 7) != 0) {
        for (; whole != 0; --whole)
            AddBits(ctx, *data++, 8);
        return;
    }
    // Aligned: copies up to the end of the block and compresses at each full block.
    while (whole != 0) {
        const size_t room = WHIRLPOOL_BLOCK_SIZE - static_cast<size_t>(ctx->bufferPos);
        const size_t take = whole < room ? whole : room;
        std::memcpy(ctx->buffer + ctx->bufferPos, data, take);
        ctx->bufferPos += static_cast<int>(take);
        ctx->bufferBits += static_cast<int>(take * 8);
        data += take;
        whole -= take;
        if (ctx->bufferBits == 512)
            BufferFull(ctx);
    }
}

void WHIRLPOOL_finalize(whirlpool_ctx* ctx, unsigned char* digest)
{
    // Sets the bit right after the last data bit, inside the current byte.
    ctx->buffer[ctx->bufferPos] |= static_cast<unsigned char>(0x80u >> (ctx->bufferBits & 7));
    ctx->bufferPos++;
    // More than 32 bytes used leaves no room for the 32-byte length, so this block is compressed
    // and a zeroed block follows.
    if (ctx->bufferPos > 32) {
        processBuffer(ctx);
        std::memset(ctx->buffer, 0, sizeof(ctx->buffer));
        ctx->bufferPos = 0;
    }
    // Zeros up to byte 32, then the length fills bytes 32 to 63.
    std::memset(ctx->buffer + ctx->bufferPos, 0, 32 - static_cast<size_t>(ctx->bufferPos));
    std::memcpy(ctx->buffer + 32, ctx->bitLength, 32);
    processBuffer(ctx);
    for (int i = 0; i < 8; ++i)
        BE64Store(ctx->hash[i], digest + 8 * i);
    OPENSSL_cleanse(ctx, sizeof(*ctx));
}
