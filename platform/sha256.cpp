/*
 * Computes SHA-256 in pieces. sha256_starts sets the chaining words and sha256_update buffers
 * partial blocks, handing whole 64-byte blocks to a compression routine. sha256_finish pads,
 * appends the bit length and writes the digest. The routine lives in the atomic g_compress, which
 * begins as a probe that picks the SHA-NI or portable routine on first use. sha256_select_engine
 * can replace that routine for the whole process.
 */
#include "platform/sha256.h"

#include "platform/sha256_compress.h"

#include <atomic>
#include <cstring>

namespace {

using CompressFn = void (*)(uint32_t state[8], const uint8_t* data, size_t blocks);

CompressFn best_engine()
{
#ifdef KR_SHA256_SHANI
    if (sha256_cpu_has_shani())
        return sha256_compress_shani;
#endif
    return sha256_compress_portable;
}

void compress_first_call(uint32_t state[8], const uint8_t* data, size_t blocks);

// Starts as a routine that probes the CPU on first use, so hashing works
// whatever the order of static initialisation.
std::atomic<CompressFn> g_compress{compress_first_call};

void compress_first_call(uint32_t state[8], const uint8_t* data, size_t blocks)
{
    CompressFn expected = compress_first_call;
    CompressFn engine = best_engine();
    // If another call stored an engine first, the exchange fails and expected receives that
    // engine. That engine is used, so every caller agrees with g_compress.
    if (!g_compress.compare_exchange_strong(expected, engine, std::memory_order_relaxed))
        engine = expected;
    engine(state, data, blocks);
}

void store_be32(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

const uint8_t kPadding[64] = {0x80};

}  // namespace

void sha256_starts(sha256_context* ctx)
{
    ctx->total[0] = 0;
    ctx->total[1] = 0;
    // These are the standard's initial hash values. total holds the byte count as a 64-bit number
    // split into two words, low word first.
    ctx->state[0] = 0x6A09E667;
    ctx->state[1] = 0xBB67AE85;
    ctx->state[2] = 0x3C6EF372;
    ctx->state[3] = 0xA54FF53A;
    ctx->state[4] = 0x510E527F;
    ctx->state[5] = 0x9B05688C;
    ctx->state[6] = 0x1F83D9AB;
    ctx->state[7] = 0x5BE0CD19;
}

void sha256_process(sha256_context* ctx, const uint8_t data[64])
{
    // Compresses one block straight into the state and leaves total and buffer untouched. The
    // length that sha256_finish appends therefore does not count this block.
    g_compress.load(std::memory_order_relaxed)(ctx->state, data, 1);
}

void sha256_update(sha256_context* ctx, const uint8_t* input, uint32_t length)
{
    if (length == 0)
        return;

    uint32_t left = ctx->total[0] & 63;
    ctx->total[0] += length;
    // A low word that wrapped ends up smaller than the length just added, so the carry goes to the
    // high word.
    if (ctx->total[0] < length)
        ctx->total[1]++;

    // Loaded once, so every block of this call goes through the same routine.
    CompressFn compress = g_compress.load(std::memory_order_relaxed);

    if (left != 0) {
        uint32_t fill = 64 - left;
        // Example: with 10 bytes held and 20 arriving, fill is 54, so the 20 bytes only join the
        // buffer.
        if (length < fill) {
            std::memcpy(ctx->buffer + left, input, length);
            return;
        }
        std::memcpy(ctx->buffer + left, input, fill);
        compress(ctx->state, ctx->buffer, 1);
        input += fill;
        length -= fill;
    }

    if (length >= 64) {
        size_t blocks = length / 64;
        compress(ctx->state, input, blocks);
        input += blocks * 64;
        length &= 63;
    }

    if (length != 0)
        std::memcpy(ctx->buffer, input, length);
}

void sha256_finish(sha256_context* ctx, uint8_t digest[32])
{
    uint8_t bit_length[8];
    // The bit count is taken before padding, which raises total. The shifts turn the byte count
    // into bits spread across the two words.
    store_be32(bit_length, (ctx->total[0] >> 29) | (ctx->total[1] << 3));
    store_be32(bit_length + 4, ctx->total[0] << 3);

    uint32_t last = ctx->total[0] & 63;
    // Padding stops 8 bytes short of a block end. With 0 bytes in the last block pad is 56. With
    // 60 bytes pad is 60, so the length closes a second block at 128. Aggregate initialisation
    // makes kPadding a 0x80 byte followed by zeros.
    uint32_t pad = last < 56 ? 56 - last : 120 - last;
    sha256_update(ctx, kPadding, pad);
    sha256_update(ctx, bit_length, 8);

    for (int i = 0; i < 8; ++i)
        store_be32(digest + 4 * i, ctx->state[i]);
}

bool sha256_select_engine(Sha256Engine engine)
{
    switch (engine) {
    case Sha256Engine::Auto:
        g_compress.store(best_engine(), std::memory_order_relaxed);
        return true;
    case Sha256Engine::Portable:
        g_compress.store(sha256_compress_portable, std::memory_order_relaxed);
        return true;
    case Sha256Engine::ShaNi:
#ifdef KR_SHA256_SHANI
        if (sha256_cpu_has_shani()) {
            g_compress.store(sha256_compress_shani, std::memory_order_relaxed);
            return true;
        }
#endif
        return false;
    }
    return false;
}
