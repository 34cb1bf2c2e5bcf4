#pragma once
#include <cstddef>
#include <cstdint>

// Whirlpool, the final version of ISO/IEC 10118-3.

constexpr size_t WHIRLPOOL_DIGEST_SIZE = 64;
constexpr size_t WHIRLPOOL_BLOCK_SIZE = 64;

struct whirlpool_ctx {
    unsigned char bitLength[32];  // 256-bit count of bits, most significant byte first
    unsigned char buffer[WHIRLPOOL_BLOCK_SIZE];
    int bufferBits;
    int bufferPos;
    uint64_t hash[8];
};

void WHIRLPOOL_init(whirlpool_ctx* ctx);
// Adds bitCount bits: the last bitCount bits of the ceil(bitCount / 8) bytes at data, most
// significant first (a partial byte count takes the low bits of the first byte).
void WHIRLPOOL_add(const unsigned char* data, uint64_t bitCount, whirlpool_ctx* ctx);
// Writes the 64-byte digest and clears the context.
void WHIRLPOOL_finalize(whirlpool_ctx* ctx, unsigned char* digest);

// The compression function over the context's full buffer.
void processBuffer(whirlpool_ctx* ctx);
