#pragma once
#include <cstddef>
#include <cstdint>

// RIPEMD-160, as published by its designers.

constexpr size_t RIPEMD160_DIGEST_SIZE = 20;
constexpr size_t RIPEMD160_BLOCK_SIZE = 64;

struct RMD160_CTX {
    uint32_t state[5];
    uint64_t count;  // bits
    unsigned char buffer[RIPEMD160_BLOCK_SIZE];
};

void RMD160Init(RMD160_CTX* ctx);
void RMD160Update(RMD160_CTX* ctx, const unsigned char* data, size_t length);
// Writes the 20-byte digest (nothing when digest is null) and clears the context.
void RMD160Final(unsigned char* digest, RMD160_CTX* ctx);

// The compression function over one 64-byte block.
void RMD160Transform(uint32_t* state, const unsigned char* block);
