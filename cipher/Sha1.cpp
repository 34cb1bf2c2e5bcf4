/*
 * Computes SHA-1 with a streaming context. sha1_hash buffers partial input and hands each full
 * 64-byte block to sha1_compile. sha1_end pads, appends the length and writes the big-endian
 * digest. It then wipes the context, so the context must go through sha1_begin again before reuse.
 * sha1 runs all three steps in one call.
 */
#include "cipher/Sha1.h"

#include "cipher/Endian.h"

#include <openssl/crypto.h>

#include <cstring>

namespace {

inline uint32_t Rol(uint32_t x, int n)
{
    return (x << n) | (x >> (32 - n));
}

}

void sha1_compile(sha1_ctx* ctx, const unsigned char* block)
{
    uint32_t w[80];
    for (int i = 0; i < 16; ++i)
        w[i] = BE32Load(block + 4 * i);
    // Expands 16 message words to 80, each being the XOR of four earlier words rotated left by 1.
    for (int i = 16; i < 80; ++i)
        w[i] = Rol(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);

    uint32_t a = ctx->hash[0], b = ctx->hash[1], c = ctx->hash[2], d = ctx->hash[3], e = ctx->hash[4];
    for (int i = 0; i < 80; ++i) {
        uint32_t f, k;
        // Four groups of 20 steps, each with its own boolean function and constant.
        if (i < 20) {
            f = (b & c) | (~b & d);
            k = 0x5A827999u;
        } else if (i < 40) {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1u;
        } else if (i < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8F1BBCDCu;
        } else {
            f = b ^ c ^ d;
            k = 0xCA62C1D6u;
        }
        const uint32_t t = Rol(a, 5) + f + e + k + w[i];
        e = d;
        d = c;
        c = Rol(b, 30);
        b = a;
        a = t;
    }
    ctx->hash[0] += a;
    ctx->hash[1] += b;
    ctx->hash[2] += c;
    ctx->hash[3] += d;
    ctx->hash[4] += e;
    OPENSSL_cleanse(w, sizeof(w));
}

void sha1_begin(sha1_ctx* ctx)
{
    ctx->count = 0;
    ctx->hash[0] = 0x67452301u;
    ctx->hash[1] = 0xEFCDAB89u;
    ctx->hash[2] = 0x98BADCFEu;
    ctx->hash[3] = 0x10325476u;
    ctx->hash[4] = 0xC3D2E1F0u;
    std::memset(ctx->wbuf, 0, sizeof(ctx->wbuf));
}

void sha1_hash(const unsigned char* data, size_t length, sha1_ctx* ctx)
{
    // Unlike the RIPEMD-160 context, count here holds bytes, so the buffered part is count mod 64.
    size_t used = static_cast<size_t>(ctx->count % SHA1_BLOCK_SIZE);
    ctx->count += length;
    if (used != 0) {
        const size_t take = length < SHA1_BLOCK_SIZE - used ? length : SHA1_BLOCK_SIZE - used;
        std::memcpy(ctx->wbuf + used, data, take);
        data += take;
        length -= take;
        used += take;
        if (used < SHA1_BLOCK_SIZE)
            return;
        sha1_compile(ctx, ctx->wbuf);
    }
    for (; length >= SHA1_BLOCK_SIZE; data += SHA1_BLOCK_SIZE, length -= SHA1_BLOCK_SIZE)
        sha1_compile(ctx, data);
    if (length != 0)
        std::memcpy(ctx->wbuf, data, length);
}

void sha1_end(unsigned char* digest, sha1_ctx* ctx)
{
    // The bit length is taken before padding raises count.
    const uint64_t bits = ctx->count * 8;
    const size_t used = static_cast<size_t>(ctx->count % SHA1_BLOCK_SIZE);
    unsigned char pad[2 * SHA1_BLOCK_SIZE] = {0x80};
    // Brings the length to 56 mod 64: 0 buffered bytes need 56, and 56 need 64.
    const size_t padLength = (used < 56 ? 56 : 120) - used;
    unsigned char length[8];
    // The 64-bit length is stored big-endian, high word first.
    BE32Store(static_cast<uint32_t>(bits >> 32), length);
    BE32Store(static_cast<uint32_t>(bits), length + 4);
    sha1_hash(pad, padLength, ctx);
    sha1_hash(length, sizeof(length), ctx);
    for (int i = 0; i < 5; ++i)
        BE32Store(ctx->hash[i], digest + 4 * i);
    OPENSSL_cleanse(ctx, sizeof(*ctx));
}

void sha1(unsigned char* digest, const unsigned char* data, size_t length)
{
    sha1_ctx ctx;
    sha1_begin(&ctx);
    sha1_hash(data, length, &ctx);
    sha1_end(digest, &ctx);
}
