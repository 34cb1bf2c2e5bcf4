#pragma once
#include <cstddef>
#include <cstdint>

// SHA-1 (FIPS 180).

constexpr size_t SHA1_DIGEST_SIZE = 20;
constexpr size_t SHA1_BLOCK_SIZE = 64;

struct sha1_ctx {
    uint64_t count;
    uint32_t hash[5];
    unsigned char wbuf[SHA1_BLOCK_SIZE];
};

void sha1_begin(sha1_ctx* ctx);
void sha1_hash(const unsigned char* data, size_t length, sha1_ctx* ctx);
// Writes the 20-byte digest and clears the context.
void sha1_end(unsigned char* digest, sha1_ctx* ctx);
void sha1(unsigned char* digest, const unsigned char* data, size_t length);

// The compression function over one 64-byte block.
void sha1_compile(sha1_ctx* ctx, const unsigned char* block);
