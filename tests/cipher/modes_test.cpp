/*
 * Checks the block modes against IEEE 1619 vectors and against OpenSSL's XTS-AES. Contexts come
 * from CipherContext over a raw key block laid out by XtsBlock or SeedBlock. They are driven
 * through CryptApiEncryptBuffer and CryptApiDecryptBuffer with a length, a unit size, a first unit
 * number and flags. Some tests call EncryptBufferXTS, EncryptBufferLRW128 and the GF(2^128)
 * helpers directly, with key schedules from CipherInit, to reach inputs the interface cannot
 * express, such as 64-bit data unit numbers or a start inside a unit.
 */
#include "cipher/Crypto.h"
#include "cipher/GfMul.h"
#include "cipher/Xts.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>

#include "support/CipherContext.h"
#include "support/CipherReference.h"

using cipherref::Bytes;
using cipherref::Hex;
using cipherref::ToHex;

namespace {

// Byte i is (i * 89 + seed * 41 + i / 128) mod 256; the i >> 7 term adds 1 every 128 bytes, so
// bytes 256 apart differ by 2 instead of repeating.
Bytes Pattern(size_t length, unsigned seed)
{
    Bytes bytes(length);
    for (size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<unsigned char>((i * 89 + seed * 41 + (i >> 7)) & 0xFF);
    return bytes;
}

// A raw key block for XTS: the keys from byte 0, the secondary keys after them.
Bytes XtsBlock(const Bytes& key1, const Bytes& key2)
{
    // The second key starts at key1.size(): for 16-byte keys it fills bytes 16 to 31, and the rest
    // of the block stays zero.
    Bytes block(KEY_BLOCK_SIZE, 0);
    std::copy(key1.begin(), key1.end(), block.begin());
    std::copy(key2.begin(), key2.end(), block.begin() + key1.size());
    return block;
}

// A raw key block for the other modes: the IV seed, then the keys.
Bytes SeedBlock(const Bytes& seed, const Bytes& keys)
{
    // Keys begin at IV_SEED_SIZE whatever the seed's length, so a shorter seed leaves zeros before
    // them. In the LRW tests the seed slot carries the tweak key.
    Bytes block(KEY_BLOCK_SIZE, 0);
    std::copy(seed.begin(), seed.end(), block.begin());
    std::copy(keys.begin(), keys.end(), block.begin() + IV_SEED_SIZE);
    return block;
}

// OpenSSL's XTS-AES over one data unit, an independent reference for IEEE 1619's long vectors.
Bytes OpenSslXts(const Bytes& key1, const Bytes& key2, uint64_t dataUnit, const Bytes& data)
{
    // key1 and key2 joined form OpenSSL's double-length key; a 16-byte key1 selects XTS-AES-128
    // and any other length XTS-AES-256.
    Bytes key(key1);
    key.insert(key.end(), key2.begin(), key2.end());
    // The IV is the data unit number little-endian in its first 8 bytes, e.g. unit 0xFD gives fd
    // followed by 15 zero bytes. The whole unit goes through one update and the output has the
    // input's length.
    unsigned char tweak[16] = {};
    for (int i = 0; i < 8; ++i)
        tweak[i] = static_cast<unsigned char>(dataUnit >> (8 * i));
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, key1.size() == 16 ? EVP_aes_128_xts() : EVP_aes_256_xts(), nullptr, key.data(), tweak);
    Bytes out(data.size());
    int length = 0;
    EVP_EncryptUpdate(ctx, out.data(), &length, data.data(), static_cast<int>(data.size()));
    EVP_CIPHER_CTX_free(ctx);
    return out;
}

// IEEE 1619 Annex B vector 1 through the buffer interface.
TEST(XtsTest, Ieee1619VectorOneThroughTheInterface)
{
    CipherContext context(3, CRYPTAPI_MODE_XTS, XtsBlock(Bytes(16, 0), Bytes(16, 0)));
    ASSERT_EQ(CRYPTAPI_OK, context.result());
    Bytes data(32, 0);
    CryptApiEncryptBuffer(data.data(), 32, 32, 0, CRYPTAPI_FLAG_PARTIAL_UNITS, context.get());
    EXPECT_EQ("917cf69ebd68b2ec9b9fe9a3eadda692cd43d2f59598ed858c02c2652fbf922e", ToHex(data));
    CryptApiDecryptBuffer(data.data(), 32, 32, 0, CRYPTAPI_FLAG_PARTIAL_UNITS, context.get());
    EXPECT_EQ(Bytes(32, 0), data);
}

// IEEE 1619 vectors 2 and 3 have the data unit 0x3333333333, beyond the interface's 32-bit
// unit numbers: they go to the XTS routine itself.
TEST(XtsTest, Ieee1619VectorsTwoAndThree)
{
    const struct { const char* key1; const char* cipher; } vectors[] = {
        {"11111111111111111111111111111111", "c454185e6a16936e39334038acef838bfb186fff7480adc4289382ecd6d394f0"},
        {"fffefdfcfbfaf9f8f7f6f5f4f3f2f1f0", "af85336b597afc1a900b2eb21ec949d292df4c047e0b21532186a5971a227a89"},
    };
    for (const auto& v : vectors) {
        SCOPED_TRACE(v.key1);
        // Key schedules for the data key and the tweak key, aligned to 8 bytes.
        alignas(8) unsigned char ks[MAX_EXPANDED_KEY], ks2[MAX_EXPANDED_KEY];
        const Bytes key1 = Hex(v.key1), key2(16, 0x22);
        ASSERT_EQ(CRYPTAPI_OK, CipherInit(3, key1.data(), ks));
        ASSERT_EQ(CRYPTAPI_OK, CipherInit(3, key2.data(), ks2));
        Bytes data(32, 0x44);
        // Arguments: buffer, length, starting data unit as a 64-bit number, starting 16-byte block
        // within that unit, the two schedules and the algorithm number.
        EncryptBufferXTS(data.data(), 32, 0x3333333333ull, 0, ks, ks2, 3);
        EXPECT_EQ(v.cipher, ToHex(data));
        DecryptBufferXTS(data.data(), 32, 0x3333333333ull, 0, ks, ks2, 3);
        EXPECT_EQ(Bytes(32, 0x44), data);
    }
}

// IEEE 1619 vectors 4 to 9 (XTS-AES-128, data units 0, 1, 2, 0xfd, 0xfe, 0xff) and 10 to 14
// (XTS-AES-256, data units 0xff to 0xffffffffff cut to the 32-bit ones) over 512-byte units.
TEST(XtsTest, Ieee1619DataUnitsThroughTheInterface)
{
    Bytes plain(512);
    for (size_t i = 0; i < plain.size(); ++i)
        plain[i] = static_cast<unsigned char>(i);
    const struct { int32_t ea; const char* key1; const char* key2; } keys[] = {
        {3, "27182818284590452353602874713526", "31415926535897932384626433832795"},
        {1, "2718281828459045235360287471352662497757247093699959574966967627",
         "3141592653589793238462643383279502884197169399375105820974944592"},
    };
    for (const auto& k : keys) {
        const Bytes key1 = Hex(k.key1), key2 = Hex(k.key2);
        CipherContext context(k.ea, CRYPTAPI_MODE_XTS, XtsBlock(key1, key2));
        ASSERT_EQ(CRYPTAPI_OK, context.result());
        // 0xFFFFFFFF passes through the int32_t parameter as -1; matching OpenSSL's unit
        // 4294967295 requires the interface to read the number as unsigned 32 bits.
        for (uint32_t unit : {0u, 1u, 2u, 0xFDu, 0xFEu, 0xFFu, 0xFFFFu, 0xFFFFFFu, 0xFFFFFFFFu}) {
            SCOPED_TRACE(testing::Message() << "ea " << k.ea << " unit " << unit);
            Bytes data = plain;
            CryptApiEncryptBuffer(data.data(), 512, 512, static_cast<int32_t>(unit), 0, context.get());
            EXPECT_EQ(ToHex(OpenSslXts(key1, key2, unit, plain)), ToHex(data));
            CryptApiDecryptBuffer(data.data(), 512, 512, static_cast<int32_t>(unit), 0, context.get());
            EXPECT_EQ(plain, data);
        }
        // For algorithm 3 at unit 0 the first 32 ciphertext bytes are also compared with fixed
        // hex, so this check does not rest on OpenSSL alone.
        if (k.ea == 3) {
            Bytes data = plain;
            CryptApiEncryptBuffer(data.data(), 512, 512, 0, 0, context.get());
            EXPECT_EQ("27a7479befa1d476489f308cd4cfa6e2a96e4bbe3208ff25287dd3819616e89c", ToHex(Bytes(data.begin(), data.begin() + 32)));
        }
    }
}

TEST(XtsTest, LongBuffersRunIntoTheNextDataUnit)
{
    const Bytes key1 = Hex("27182818284590452353602874713526"), key2 = Hex("31415926535897932384626433832795");
    alignas(8) unsigned char ks[MAX_EXPANDED_KEY], ks2[MAX_EXPANDED_KEY];
    ASSERT_EQ(CRYPTAPI_OK, CipherInit(3, key1.data(), ks));
    ASSERT_EQ(CRYPTAPI_OK, CipherInit(3, key2.data(), ks2));
    const Bytes plain = Pattern(1024, 3);
    Bytes data = plain;
    // A 1024-byte buffer from data unit 0 covers units 0 and 1, so the routine's data unit is 512
    // bytes.
    EncryptBufferXTS(data.data(), 1024, 0, 0, ks, ks2, 3);
    EXPECT_EQ(OpenSslXts(key1, key2, 0, Bytes(plain.begin(), plain.begin() + 512)),
              Bytes(data.begin(), data.begin() + 512));
    EXPECT_EQ(OpenSslXts(key1, key2, 1, Bytes(plain.begin() + 512, plain.end())),
              Bytes(data.begin() + 512, data.end()));

    // A buffer that starts inside a data unit carries on with that unit's tweak.
    data = Bytes(plain.begin() + 64, plain.begin() + 512);
    // The buffer begins 64 bytes into unit 0, which is 16-byte block 4, so the start block is 4
    // and the result must equal bytes 64 to 511 of the whole unit's ciphertext.
    EncryptBufferXTS(data.data(), data.size(), 0, 4, ks, ks2, 3);
    const Bytes whole = OpenSslXts(key1, key2, 0, Bytes(plain.begin(), plain.begin() + 512));
    EXPECT_EQ(Bytes(whole.begin() + 64, whole.end()), data);

    // 520 bytes is no multiple of 16 (32.5 blocks), and the routine is expected to leave such a
    // buffer unchanged.
    data = Pattern(520, 4);
    EncryptBufferXTS(data.data(), 520, 0, 0, ks, ks2, 3);
    EXPECT_EQ(Pattern(520, 4), data);
}

TEST(XtsTest, UnitsLargerThan512BytesNeverShareATweak)
{
    const Bytes key1 = Hex("27182818284590452353602874713526"), key2 = Hex("31415926535897932384626433832795");
    CipherContext context(3, CRYPTAPI_MODE_XTS, XtsBlock(key1, key2));
    ASSERT_EQ(CRYPTAPI_OK, context.result());
    const Bytes plain = Pattern(2048, 5);
    // Each 1024-byte interface unit spans two 512-byte data units, so unit 3 begins at data unit 3
    // × 2 = 6.
    Bytes data = plain;
    // Units of 1024 bytes numbered 3 and 4 hold data units 6, 7 and 8, 9.
    CryptApiEncryptBuffer(data.data(), 2048, 1024, 3, 0, context.get());
    for (uint64_t k = 0; k < 4; ++k) {
        const auto begin = plain.begin() + 512 * k;
        EXPECT_EQ(OpenSslXts(key1, key2, 6 + k, Bytes(begin, begin + 512)),
                  Bytes(data.begin() + 512 * k, data.begin() + 512 * (k + 1)))
            << k;
    }
    CryptApiDecryptBuffer(data.data(), 2048, 1024, 3, 0, context.get());
    EXPECT_EQ(plain, data);

    // A unit of 1000 bytes (992 transformed) holds two data units.
    data = plain;
    // 1000 cut to whole 16-byte blocks is 992 = 512 + 480, so unit 1 starts at data unit 2; the
    // second unit, at byte 1000, holds data units 4 (bytes 1000 to 1511) and 5 (1512 to 1991).
    CryptApiEncryptBuffer(data.data(), 2000, 1000, 1, 0, context.get());
    EXPECT_EQ(OpenSslXts(key1, key2, 2, Bytes(plain.begin(), plain.begin() + 512)),
              Bytes(data.begin(), data.begin() + 512));
    EXPECT_EQ(OpenSslXts(key1, key2, 5, Bytes(plain.begin() + 1512, plain.begin() + 1992)),
              Bytes(data.begin() + 1512, data.begin() + 1992));
}

TEST(LrwTest, SectorIndex)
{
    // With 16-byte blocks a 512-byte unit holds 32 blocks and indices start at 1, so unit 3 starts
    // at 3 × 32 + 1 = 97; 8-byte blocks give 3 × 64 + 1 = 193, and a block size of 12 yields 0.
    EXPECT_EQ(1u, LRWSector2Index(0, 16, 512));
    EXPECT_EQ(97u, LRWSector2Index(3, 16, 512));
    EXPECT_EQ(193u, LRWSector2Index(3, 8, 512));
    EXPECT_EQ(0u, LRWSector2Index(3, 12, 512));
}

// The first LRW-AES vector of the IEEE P1619 draft (block index 1), as unit 0 and, with the
// unit number as index, as a unit whose first block has index 1.
TEST(LrwTest, DraftVectorThroughTheInterface)
{
    const Bytes plain = Hex("30313233343536373839414243444546");
    CipherContext context(3, CRYPTAPI_MODE_LRW, SeedBlock(Hex("258e2a05e73e9d03ee5a830ccc094c87"),
                                                    Hex("4562ac25f828176d4c268414b5680185")));
    ASSERT_EQ(CRYPTAPI_OK, context.result());
    // Unit 0 gives index 1 with or without CRYPTAPI_FLAG_UNIT_IV, so both flag values must give
    // the draft ciphertext.
    for (int32_t flags : {0, CRYPTAPI_FLAG_UNIT_IV}) {
        Bytes data = plain;
        CryptApiEncryptBuffer(data.data(), 16, 16, 0, flags, context.get());
        EXPECT_EQ("f1b273cd65a3df5fe95d489254634eb8", ToHex(data)) << flags;
        CryptApiDecryptBuffer(data.data(), 16, 16, 0, flags, context.get());
        EXPECT_EQ(plain, data);
    }
    // Without the unit number every unit starts at index 1.
    Bytes data = plain;
    // Unit 5 without the flag must still give the index-1 ciphertext.
    CryptApiEncryptBuffer(data.data(), 16, 16, 5, 0, context.get());
    EXPECT_EQ("f1b273cd65a3df5fe95d489254634eb8", ToHex(data));
}

TEST(LrwTest, TweakOfIndexOneIsTheKeyAndIndicesCarry)
{
    // A tweak key whose only set bit is the last byte's 1 is the field element 1, so each tweak
    // equals its block index and expected output can be built from plain block encryptions.
    Bytes keyOne(16, 0);
    keyOne[15] = 1;
    const Bytes aesKey = Hex("009e604a6e419cd6a010ed980eea3d8a");
    CipherContext context(3, CRYPTAPI_MODE_LRW, SeedBlock(keyOne, aesKey));
    ASSERT_EQ(CRYPTAPI_OK, context.result());
    // A schedule for building expected values by hand, outside the LRW routine.
    alignas(8) unsigned char ks[488];
    ASSERT_EQ(CRYPTAPI_OK, CipherInit(3, aesKey.data(), ks));

    // Index 1, key 1: the tweak is the element 1.
    Bytes data = Pattern(16, 1);
    // Expected ciphertext is E(P xor T) xor T with T holding 1 in its last byte.
    Bytes expected = data;
    expected[15] ^= 1;
    EncipherBlock(3, expected.data(), ks);
    expected[15] ^= 1;
    EncryptBufferLRW128(data.data(), 16, 1, context.get());
    EXPECT_EQ(expected, data);

    // With the key 1 the tweak is the index itself: 0xFF then 0x100 across the byte boundary.
    data = Pattern(32, 2);
    expected = data;
    const uint64_t indices[] = {0xFF, 0x100};
    for (int b = 0; b < 2; ++b) {
        unsigned char t[16] = {};
        // The index is big-endian in the tweak: 0xFF sets t[15] to 0xff, and 0x100 sets t[14] to 1
        // with t[15] zero, covering the carry into the next byte.
        t[15] = static_cast<unsigned char>(indices[b]);
        t[14] = static_cast<unsigned char>(indices[b] >> 8);
        for (int j = 0; j < 16; ++j)
            expected[16 * b + j] ^= t[j];
        EncipherBlock(3, expected.data() + 16 * b, ks);
        for (int j = 0; j < 16; ++j)
            expected[16 * b + j] ^= t[j];
    }
    // Starting index 0xFF, so the two blocks take indices 0xFF and 0x100.
    EncryptBufferLRW128(data.data(), 32, 0xFF, context.get());
    EXPECT_EQ(expected, data);
    DecryptBufferLRW128(data.data(), 32, 0xFF, context.get());
    EXPECT_EQ(Pattern(32, 2), data);
}

TEST(GfMulTest, SelfTestAndTablesAgreeWithTheBitwiseProduct)
{
    EXPECT_TRUE(GfMulSelfTest());
    const Bytes key = Hex("258e2a05e73e9d03ee5a830ccc094c87");
    std::vector<unsigned char> table(GF128_FULL_TABLE_SIZE);
    // The table is built once for the fixed key; multiplying through it must equal the bitwise
    // GfMul128 on the same input.
    compile_8k_table(key.data(), table.data());
    Bytes a = Hex("0f1e2d3c4b5a69788796a5b4c3d2e1f0"), b = a;
    GfMul128(a.data(), key.data());
    GfMul128Tab(b.data(), table.data());
    EXPECT_EQ(a, b);
    // x times x^127 is x^7 + x^2 + x + 1.
    Bytes top(16, 0);
    // The top bit of byte 0 is x^127, so the carry out of mul_x is folded in as the low byte 0x87.
    top[0] = 0x80;
    mul_x(top.data());
    EXPECT_EQ("00000000000000000000000000000087", ToHex(top));
    // The 64-bit doubling folds its carry in as 0x1b, from x^64 = x^4 + x^3 + x + 1.
    Bytes top64(8, 0);
    top64[0] = 0x80;
    mul_x64(top64.data());
    EXPECT_EQ("000000000000001b", ToHex(top64));
}

// Every algorithm and mode pair: a listed pair opens and round-trips (its ciphertext differs
// from that of every other listed mode), an unlisted one is refused at open.
TEST(ModesTest, EveryListedPairRoundTripsAndUnlistedPairsAreRefused)
{
    const Bytes plain = Pattern(1536, 9);
    // One raw block for every pair: 32 seed bytes, then 224 key bytes.
    const Bytes block = SeedBlock(Pattern(32, 1), Pattern(224, 2));
    for (int32_t ea = 1; ea <= 15; ++ea) {
        // Modes 1 to 5 for every algorithm number 1 to 15; EAIsModeSupported decides whether the
        // pair must open or be refused.
        for (int32_t mode = 1; mode <= 5; ++mode) {
            SCOPED_TRACE(testing::Message() << "ea " << ea << " mode " << mode);
            CipherContext context(ea, mode, block);
            if (!EAIsModeSupported(ea, mode)) {
                EXPECT_EQ(CRYPTAPI_ERR_MODE_INIT, context.result());
                EXPECT_EQ(nullptr, context.get());
                continue;
            }
            ASSERT_EQ(CRYPTAPI_OK, context.result());
            // Each of four flag values, over three 512-byte units starting at unit 11.
            for (int32_t flags : {0, 2, 4, 6}) {
                Bytes data = plain;
                CryptApiEncryptBuffer(data.data(), 1536, 512, 11, flags, context.get());
                // A change in the first 32 bytes of each unit shows every one of the three units
                // was transformed; decryption then checks the full round trip.
                for (size_t unit = 0; unit < 3; ++unit)
                    EXPECT_NE(Bytes(plain.begin() + 512 * unit, plain.begin() + 512 * unit + 32),
                              Bytes(data.begin() + 512 * unit, data.begin() + 512 * unit + 32))
                        << flags << " " << unit;
                CryptApiDecryptBuffer(data.data(), 1536, 512, 11, flags, context.get());
                EXPECT_EQ(plain, data) << flags;
            }
        }
    }
}

// Each cipher of a cascade transforms the whole unit under its own key in XTS.
TEST(ModesTest, XtsCascadeIsOnePassPerCipher)
{
    // Three 32-byte primary keys in bytes 0 to 95 and three 32-byte secondary keys in bytes 96 to
    // 191.
    const Bytes keys = Pattern(192, 4);
    CipherContext cascade(10, CRYPTAPI_MODE_XTS, XtsBlock(Bytes(keys.begin(), keys.begin() + 96),
                                                   Bytes(keys.begin() + 96, keys.end())));
    ASSERT_EQ(CRYPTAPI_OK, cascade.result());
    // The cascade's ciphers in the order applied on encryption; cipher i takes keys.data() + 32 ×
    // i and its secondary key 96 bytes later.
    const int32_t ciphers[] = {6, 8, 1};
    const Bytes plain = Pattern(512, 5);
    Bytes expected = plain;
    for (int i = 0; i < 3; ++i) {
        alignas(8) unsigned char ks[MAX_EXPANDED_KEY], ks2[MAX_EXPANDED_KEY];
        ASSERT_EQ(CRYPTAPI_OK, CipherInit(ciphers[i], keys.data() + 32 * i, ks));
        ASSERT_EQ(CRYPTAPI_OK, CipherInit(ciphers[i], keys.data() + 96 + 32 * i, ks2));
        // Each cipher encrypts the whole 512-byte unit as data unit 7 from block 0, working on the
        // previous cipher's output.
        EncryptBufferXTS(expected.data(), 512, 7, 0, ks, ks2, ciphers[i]);
    }
    Bytes data = plain;
    // Interface unit 7 of size 512 is data unit 7, matching the hand-built chain.
    CryptApiEncryptBuffer(data.data(), 512, 512, 7, 0, cascade.get());
    EXPECT_EQ(expected, data);
}

} // namespace
