// OpenSSL's Whirlpool serves as an independent reference for bit-level input.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "cipher/Rmd160.h"
#include "cipher/Sha1.h"
#include "cipher/Whirlpool.h"

#include <gtest/gtest.h>
#include <openssl/whrlpool.h>

#include <cstring>
#include <string>

#include "support/CipherReference.h"

using cipherref::Bytes;
using cipherref::ToHex;

namespace {

// One known-answer case: the input bytes and the expected digest as lowercase hex, compared
// directly with ToHex output.
struct HashVector {
    std::string message;
    const char* digest;
};

// One million 'a' bytes, shared by the SHA-1 and RIPEMD-160 sets so the long input is built once.
const std::string kMillionA(1000000, 'a');

// Feeds the message in consecutive pieces of piece bytes, the last one shorter: 1,000,000 bytes in
// pieces of 63 make 15,873 full pieces and a final piece of 1. An empty message skips the loop, so
// only begin and end run. piece must be positive or pos never advances.
std::string Sha1Of(const std::string& message, size_t piece)
{
    sha1_ctx ctx;
    sha1_begin(&ctx);
    for (size_t pos = 0; pos < message.size(); pos += piece)
        sha1_hash(reinterpret_cast<const unsigned char*>(message.data()) + pos,
                  std::min(piece, message.size() - pos), &ctx);
    unsigned char digest[SHA1_DIGEST_SIZE];
    sha1_end(digest, &ctx);
    return ToHex(Bytes(digest, digest + sizeof(digest)));
}

// FIPS 180 examples.
TEST(Sha1Test, FipsExamples)
{
    const HashVector vectors[] = {
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {kMillionA, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    };
    for (const HashVector& v : vectors) {
        SCOPED_TRACE(v.message.substr(0, 20));
        // Piece sizes straddle the 64-byte SHA-1 block: single bytes, one short of a block,
        // exactly a block, and many blocks per call, so buffering across calls must not change the
        // digest.
        for (size_t piece : {size_t(1), size_t(63), size_t(64), size_t(1000)})
            EXPECT_EQ(v.digest, Sha1Of(v.message, piece)) << piece;
        unsigned char digest[SHA1_DIGEST_SIZE];
        // The one-shot call must give the same digest as every incremental split.
        sha1(digest, reinterpret_cast<const unsigned char*>(v.message.data()), v.message.size());
        EXPECT_EQ(v.digest, ToHex(Bytes(digest, digest + sizeof(digest))));
    }
}

// Same piecewise feeding as Sha1Of, for RIPEMD-160; the same positive piece size is required.
std::string Rmd160Of(const std::string& message, size_t piece)
{
    RMD160_CTX ctx;
    RMD160Init(&ctx);
    for (size_t pos = 0; pos < message.size(); pos += piece)
        RMD160Update(&ctx, reinterpret_cast<const unsigned char*>(message.data()) + pos,
                     std::min(piece, message.size() - pos));
    unsigned char digest[RIPEMD160_DIGEST_SIZE];
    RMD160Final(digest, &ctx);
    return ToHex(Bytes(digest, digest + sizeof(digest)));
}

// The designers' RIPEMD-160 test set.
TEST(Rmd160Test, DesignersSet)
{
    const HashVector vectors[] = {
        {"", "9c1185a5c5e9fc54612808977ee8f548b2258d31"},
        {"a", "0bdc9d2d256b3ee9daae347be6f4dc835a467ffe"},
        {"abc", "8eb208f7e05d987a9b044a8e98c6b087f15a0bfc"},
        {"message digest", "5d0689ef49d2fae572b881b123a85ffa21595f36"},
        {"abcdefghijklmnopqrstuvwxyz", "f71c27109c692c1b56bbdceb5b9d2865b3708dbc"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "12a053384a9c0c88e405a06c27dcf49ada62eb2b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "b0e20b6e3116640286ed3a87a5713079b21f5189"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "9b752e45573d4b39f4dbd3323cab82bf63326bfb"},
        {kMillionA, "52783243c1697bdbe16d37f97f68f08325dc1528"},
    };
    for (const HashVector& v : vectors) {
        SCOPED_TRACE(v.message.substr(0, 20));
        // 55 bytes plus the 0x80 padding byte and the 8-byte length fill exactly one 64-byte
        // block, so pieces of 55 and 64 land on both sides of the padding split.
        for (size_t piece : {size_t(1), size_t(55), size_t(64), size_t(4096)})
            EXPECT_EQ(v.digest, Rmd160Of(v.message, piece)) << piece;
    }
}

// With a null digest pointer, Final is expected to write no digest yet still leave every byte of
// the context zero, checked against a value-initialized context.
TEST(Rmd160Test, FinalWithoutDigestClearsTheContext)
{
    RMD160_CTX ctx;
    RMD160Init(&ctx);
    RMD160Update(&ctx, reinterpret_cast<const unsigned char*>("abc"), 3);
    RMD160Final(nullptr, &ctx);
    const RMD160_CTX zero{};
    EXPECT_EQ(0, std::memcmp(&zero, &ctx, sizeof(ctx)));
}

// Takes the length in bits, not bytes, so byte strings pass 8 times their size; the result is hex
// of WHIRLPOOL_DIGEST_SIZE bytes.
std::string WhirlpoolOf(const unsigned char* data, uint64_t bits)
{
    whirlpool_ctx ctx;
    WHIRLPOOL_init(&ctx);
    WHIRLPOOL_add(data, bits, &ctx);
    unsigned char digest[WHIRLPOOL_DIGEST_SIZE];
    WHIRLPOOL_finalize(&ctx, digest);
    return ToHex(Bytes(digest, digest + sizeof(digest)));
}

// The ISO/IEC 10118-3 examples of the final Whirlpool.
TEST(WhirlpoolTest, IsoSet)
{
    const HashVector vectors[] = {
        {"", "19fa61d75522a4669b44e39c1d2e1726c530232130d407f89afee0964997f7a73e83be698b288febcf88e3e03c4f0757ea8964e59b63d93708b138cc42a66eb3"},
        {"a", "8aca2602792aec6f11a67206531fb7d7f0dff59413145e6973c45001d0087b42d11bc645413aeff63a42391a39145a591a92200d560195e53b478584fdae231a"},
        {"abc", "4e2448a4c6f486bb16b6562c73b4020bf3043e3a731bce721ae1b303d97e6d4c7181eebdb6c57e277d0e34957114cbd6c797fc9d95d8b582d225292076d4eef5"},
        {"message digest", "378c84a4126e2dc6e56dcc7458377aac838d00032230f53ce1f5700c0ffb4d3b8421557659ef55c106b4b52ac5a4aaa692ed920052838f3362e86dbd37a8903e"},
        {"abcdefghijklmnopqrstuvwxyz", "f1d754662636ffe92c82ebb9212a484a8d38631ead4238f5442ee13b8054e41b08bf2a9251c30b6a0b8aae86177ab4a6f68f673e7207865d5d9819a3dba4eb3b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "dc37e008cf9ee69bf11f00ed9aba26901dd7c28cdec066cc6af42e40f82f3a1e08eba26629129d8fb7cb57211b9281a65517cc879d7b962142c65f5a7af01467"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890", "466ef18babb0154d25b9d38a6414f5c08784372bccb204d6549c4afadb6014294d5bd8df2a6c44e538cd047b2681a51a2c60481e88c5a20b2c2a80cf3a9a083b"},
        {"abcdbcdecdefdefgefghfghighijhijk", "2a987ea40f917061f5d6f0a0e4644f488a7a5a52deee656207c562f988e95c6916bdc8031bc5be1b7b947639fe050b56939baaa0adff9ae6745b7b181c3be3fd"},
    };
    for (const HashVector& v : vectors) {
        SCOPED_TRACE(v.message);
        const auto* data = reinterpret_cast<const unsigned char*>(v.message.data());
        // Whole message in one call; the loop below re-feeds it in pieces of 1, 10, 19, 28, 37,
        // 46, 55 and 64 bytes, skipping the empty message, which has no pieces.
        EXPECT_EQ(v.digest, WhirlpoolOf(data, 8 * v.message.size()));
        // The same message in pieces of every size up to a block.
        for (size_t piece = 1; piece <= 64 && !v.message.empty(); piece += 9) {
            whirlpool_ctx ctx;
            WHIRLPOOL_init(&ctx);
            // Each piece's length is converted to bits and the last piece is the remainder, e.g.
            // 26 bytes in pieces of 10 are fed as 80, 80 and 48 bits.
            for (size_t pos = 0; pos < v.message.size(); pos += piece)
                WHIRLPOOL_add(data + pos, 8 * std::min(piece, v.message.size() - pos), &ctx);
            unsigned char digest[WHIRLPOOL_DIGEST_SIZE];
            WHIRLPOOL_finalize(&ctx, digest);
            EXPECT_EQ(v.digest, ToHex(Bytes(digest, digest + sizeof(digest)))) << piece;
        }
    }
}

TEST(WhirlpoolTest, BitCountsAgreeWithOpenSsl)
{
    // 160 bytes whose values are i * 37 + 11 taken mod 256.
    Bytes data(160);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<unsigned char>(i * 37 + 11);
    // Bit counts 0, 13, 26 and so on up to 1274 of the 1280 available; most are not multiples of
    // 8, so a partial final byte is exercised, and the longer counts cross 512-bit block
    // boundaries.
    for (size_t bits = 0; bits <= 8 * data.size(); bits += 13) {
        WHIRLPOOL_CTX reference;
        WHIRLPOOL_Init(&reference);
        // OpenSSL takes the context first and the bit count last, the reverse of WHIRLPOOL_add's
        // order, and its Final takes the digest first.
        WHIRLPOOL_BitUpdate(&reference, data.data(), bits);
        unsigned char digest[WHIRLPOOL_DIGEST_SIZE];
        WHIRLPOOL_Final(digest, &reference);
        EXPECT_EQ(ToHex(Bytes(digest, digest + sizeof(digest))), WhirlpoolOf(data.data(), bits)) << bits;
    }
}

TEST(WhirlpoolTest, UnalignedPiecesConcatenateTheirBits)
{
    // 3 bits (101) then 13 bits (1 1111 0000 1010) are the 16 bits 1011 1111 0000 1010.
    whirlpool_ctx ctx;
    WHIRLPOOL_init(&ctx);
    const unsigned char first[] = {0x05};
    const unsigned char second[] = {0x1F, 0x0A};
    // Two calls that do not end on a byte boundary must give the digest of the single 16-bit input
    // holding the same bits in order.
    WHIRLPOOL_add(first, 3, &ctx);
    WHIRLPOOL_add(second, 13, &ctx);
    unsigned char digest[WHIRLPOOL_DIGEST_SIZE];
    WHIRLPOOL_finalize(&ctx, digest);
    const unsigned char whole[] = {0xBF, 0x0A};
    EXPECT_EQ(WhirlpoolOf(whole, 16), ToHex(Bytes(digest, digest + sizeof(digest))));
}

} // namespace
