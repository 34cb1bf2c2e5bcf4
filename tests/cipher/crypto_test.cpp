/*
 * Exercises the cipher interface end to end: CryptApiOpen's argument checks and password paths,
 * then CryptApiEncryptBuffer and CryptApiDecryptBuffer over contexts opened from a raw key block
 * that holds an IV seed followed by the cipher keys. Buffers are processed in units of a given
 * size, numbered from a start value. The flags decide whether each unit gets its own IV, whether
 * whitening applies and whether a trailing partial unit is processed. Results are checked against
 * the SP 800-38A CBC vectors and, unit by unit, against the cipherref::CbcUnit reference, and
 * round trips cover every listed mode of every algorithm apart from LRW and XTS.
 */
#include "cipher/Crypto.h"

#include <gtest/gtest.h>

#include <cstring>

#include "support/CipherContext.h"
#include "support/CipherReference.h"

using cipherref::Bytes;
using cipherref::Hex;
using cipherref::ToHex;

namespace {

// Each unit gets its own IV and a trailing partial unit is processed too; most tests use this
// pair.
constexpr int32_t kFlagsUnitIv = CRYPTAPI_FLAG_UNIT_IV | CRYPTAPI_FLAG_PARTIAL_UNITS;

// A raw key block: the 32-byte IV seed, then the cipher keys.
Bytes RawBlock(const Bytes& seed, const Bytes& key)
{
    // Bytes beyond the seed and the key stay zero up to KEY_BLOCK_SIZE.
    Bytes block(KEY_BLOCK_SIZE, 0);
    std::copy(seed.begin(), seed.end(), block.begin());
    // The key starts at IV_SEED_SIZE whatever the seed's own length.
    std::copy(key.begin(), key.end(), block.begin() + IV_SEED_SIZE);
    return block;
}

Bytes Pattern(size_t length, unsigned seed)
{
    Bytes bytes(length);
    for (size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<unsigned char>((i * 167 + seed * 29 + (i >> 8)) & 0xFF);
    return bytes;
}

const Bytes kSeed = Hex("8f1a9c07d2e34b5566a7180b9c2d3e4f5061728394a5b6c7d8e9fa0b1c2d3e4f");
const Bytes kKey128 = Hex("2b7e151628aed2a6abf7158809cf4f3c");

TEST(CryptApiOpenTest, RefusesBadArguments)
{
    CRYPTAPI_GUID id = GUID_ENCRYPTION_AES128;
    CRYPTAPI_GUID prf = GUID_HASH_SHA1;
    Bytes block = RawBlock(kSeed, kKey128);
    // The vector's own address serves as a non-null marker that is never dereferenced, so the test
    // can see whether a refused call writes nullptr over it.
    auto* const sentinel = reinterpret_cast<CRYPTO_INFO_t*>(&block);
    CRYPTO_INFO_t* context = sentinel;
    int32_t mode = CRYPTAPI_MODE_CBC;
    const unsigned char pwd[65] = {'p', 'w'};

    // With nowhere to return a context, the call is refused.
    EXPECT_EQ(CRYPTAPI_ERR_PARAMETER, CryptApiOpen(&id, nullptr, &mode, nullptr, 0, block.data(), nullptr));
    EXPECT_EQ(CRYPTAPI_ERR_PARAMETER, CryptApiOpen(nullptr, nullptr, &mode, nullptr, 0, block.data(), &context));
    EXPECT_EQ(nullptr, context);
    context = sentinel;
    EXPECT_EQ(CRYPTAPI_ERR_PARAMETER, CryptApiOpen(&id, nullptr, nullptr, nullptr, 0, block.data(), &context));
    EXPECT_EQ(nullptr, context);
    context = sentinel;
    EXPECT_EQ(CRYPTAPI_ERR_PARAMETER, CryptApiOpen(&id, nullptr, &mode, nullptr, 0, nullptr, &context));
    EXPECT_EQ(nullptr, context);

    // Without a password, mode 0 is refused, and no algorithm lists mode 6.
    for (int32_t bad : {6, -1, 0}) {
        mode = bad;
        EXPECT_EQ(CRYPTAPI_ERR_PARAMETER, CryptApiOpen(&id, nullptr, &mode, nullptr, 0, block.data(), &context)) << bad;
        EXPECT_EQ(nullptr, context);
    }
    mode = CRYPTAPI_MODE_CBC;
    // A nonzero password length with a null password is refused.
    EXPECT_EQ(CRYPTAPI_ERR_PARAMETER, CryptApiOpen(&id, nullptr, &mode, nullptr, 4, block.data(), &context));
    // With a password and a key-derivation GUID, lengths outside 1 to 64 are refused.
    for (int32_t length : {0, 65, -1})
        EXPECT_EQ(CRYPTAPI_ERR_PARAMETER, CryptApiOpen(&id, &prf, &mode, pwd, length, block.data(), &context)) << length;
    // A password without a key-derivation GUID is refused.
    EXPECT_EQ(CRYPTAPI_ERR_PARAMETER, CryptApiOpen(&id, nullptr, &mode, pwd, 8, block.data(), &context));
    EXPECT_EQ(nullptr, context);
}

TEST(CryptApiOpenTest, UnknownAlgorithmIsUnsupported)
{
    CRYPTAPI_GUID id = GUID_HASH_SHA1;
    int32_t mode = CRYPTAPI_MODE_CBC;
    Bytes block = RawBlock(kSeed, kKey128);
    CRYPTO_INFO_t* context = nullptr;
    EXPECT_EQ(CRYPTAPI_ERR_UNSUPPORTED, CryptApiOpen(&id, nullptr, &mode, nullptr, 0, block.data(), &context));
    EXPECT_EQ(nullptr, context);
}

TEST(CryptApiOpenTest, PasswordPathsWithoutAHeaderOrAPool)
{
    const unsigned char pwd[64] = {'s', 'e', 'c', 'r', 'e', 't'};
    for (int32_t requested : {0, 2, 5}) {
        for (int32_t length : {1, 64}) {
            SCOPED_TRACE(testing::Message() << "mode " << requested << " length " << length);
            CRYPTAPI_GUID id = GUID_ENCRYPTION_AES128;
            CRYPTAPI_GUID prf = GUID_HASH_RIPEMD160;
            int32_t mode = requested;
            Bytes block(KEY_BLOCK_SIZE, 0x11);
            const Bytes before = block;
            CRYPTO_INFO_t* context = nullptr;
            // No header matches these bytes; a new header needs the random pool, not started here.
            const int32_t expected = requested == 0 ? CRYPTAPI_ERR_WRONG_PASSWORD : CRYPTAPI_ERR_RANDOM;
            // Mode 0 gives CRYPTAPI_ERR_WRONG_PASSWORD and modes 2 and 5 give CRYPTAPI_ERR_RANDOM,
            // for password lengths of both 1 and 64.
            EXPECT_EQ(expected, CryptApiOpen(&id, &prf, &mode, pwd, length, block.data(), &context));
            EXPECT_EQ(nullptr, context);
            if (requested == 0) {
                // A failed search leaves the key block untouched; for the other modes the block is
                // not checked afterwards.
                EXPECT_EQ(before, block);
            }
            // The mode passed by pointer is not rewritten when the open fails.
            EXPECT_EQ(requested, mode);
        }
    }
}

TEST(CryptBufferTest, EveryListedCbcModeRoundTrips)
{
    const Bytes plain = Pattern(1000, 21);
    for (int32_t ea = 1; ea <= 15; ++ea) {
        // Modes come from each algorithm's own list, so every listed mode is covered.
        for (int32_t mode = EAGetFirstMode(ea); mode != 0; mode = EAGetNextMode(ea, mode)) {
            if (mode == CRYPTAPI_MODE_LRW || mode == CRYPTAPI_MODE_XTS)
                continue;
            SCOPED_TRACE(testing::Message() << "ea " << ea << " mode " << mode);
            // 224 bytes of key material cover the largest algorithm key, and the pattern seeded
            // with ea gives each algorithm different key bytes.
            CipherContext context(EncryptionAlgorithms[ea].Guid, mode, RawBlock(kSeed, Pattern(224, ea)));
            ASSERT_EQ(CRYPTAPI_OK, context.result());
            Bytes data = plain;
            // 1000 bytes in 512-byte units from unit 7 give one whole unit and a 488-byte partial
            // one.
            CryptApiEncryptBuffer(data.data(), 1000, 512, 7, kFlagsUnitIv, context.get());
            // Only the first block is checked for a change; the comparison after decryption is the
            // real check.
            EXPECT_NE(Bytes(plain.begin(), plain.begin() + 16), Bytes(data.begin(), data.begin() + 16));
            CryptApiDecryptBuffer(data.data(), 1000, 512, 7, kFlagsUnitIv, context.get());
            EXPECT_EQ(plain, data);
        }
    }
}

TEST(CryptApiOpenTest, AesOpensInItsListedModesOnly)
{
    for (int32_t ea = 1; ea <= 3; ++ea) {
        for (int32_t mode : {CRYPTAPI_MODE_CBC, CRYPTAPI_MODE_LRW}) {
            CipherContext context(EncryptionAlgorithms[ea].Guid, mode, RawBlock(kSeed, Pattern(32, 1)));
            ASSERT_EQ(CRYPTAPI_OK, context.result()) << ea << " " << mode;
            EXPECT_EQ(ea, context.get()->ea);
            EXPECT_EQ(mode, context.get()->mode);
            EXPECT_EQ(0, std::memcmp(context.get()->k2, kSeed.data(), IV_SEED_SIZE));
        }
        // The cascade modes are not listed for a single cipher.
        for (int32_t mode : {CRYPTAPI_MODE_CBC_CASCADE, CRYPTAPI_MODE_CBC_PER_CIPHER}) {
            CipherContext context(EncryptionAlgorithms[ea].Guid, mode, RawBlock(kSeed, Pattern(32, 1)));
            // For a single cipher, cascade modes fail with CRYPTAPI_ERR_MODE_INIT and give no
            // context.
            EXPECT_EQ(CRYPTAPI_ERR_MODE_INIT, context.result()) << ea << " " << mode;
            EXPECT_EQ(nullptr, context.get());
        }
    }
}

// SP 800-38A F.2.1 to F.2.6. The IV is the seed's first 16 bytes; the seed's last 16 bytes are
// zero, which makes the per-unit whitening of unit 0 zero, so the mode is plain CBC.
struct CbcVector {
    const CRYPTAPI_GUID* algorithm;
    const char* key;
    const char* ciphertext;
};

const char kSp800Iv[] = "000102030405060708090a0b0c0d0e0f";
const char kSp800Plaintext[] =
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";

const CbcVector kSp800Cbc[] = {
    {&GUID_ENCRYPTION_AES128, "2b7e151628aed2a6abf7158809cf4f3c",
     "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
     "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7"},
    {&GUID_ENCRYPTION_AES192, "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b",
     "4f021db243bc633d7178183a9fa071e8b4d9ada9ad7dedf4e5e738763f69145a"
     "571b242012fb7ae07fa9baac3df102e008b0e27988598881d920a9e64f5615cd"},
    {&GUID_ENCRYPTION_AES256, "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
     "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
     "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b"},
};

class Sp800CbcTest : public ::testing::TestWithParam<CbcVector> {};

TEST_P(Sp800CbcTest, EncryptsAndDecryptsThroughTheInterface)
{
    Bytes seed = Hex(kSp800Iv);
    // Padding to IV_SEED_SIZE keeps the IV as the first 16 bytes and zeroes the rest.
    seed.resize(IV_SEED_SIZE, 0);
    CipherContext context(*GetParam().algorithm, CRYPTAPI_MODE_CBC, RawBlock(seed, Hex(GetParam().key)));
    ASSERT_EQ(CRYPTAPI_OK, context.result());

    Bytes data = Hex(kSp800Plaintext);
    // One 64-byte unit numbered 0, so the four plaintext blocks chain as in the standard vectors.
    CryptApiEncryptBuffer(data.data(), 64, 64, 0, kFlagsUnitIv, context.get());
    EXPECT_EQ(GetParam().ciphertext, ToHex(data));
    CryptApiDecryptBuffer(data.data(), 64, 64, 0, kFlagsUnitIv, context.get());
    EXPECT_EQ(kSp800Plaintext, ToHex(data));
}

// Runs the test once for each of the three AES key sizes.
INSTANTIATE_TEST_SUITE_P(Vectors, Sp800CbcTest, ::testing::ValuesIn(kSp800Cbc));

class CbcWhiteningTest : public ::testing::Test {
protected:
    // Built in the constructor so each test has one AES-128 CBC context; SetUp stops the test
    // early if the open failed.
    CbcWhiteningTest() : m_context(GUID_ENCRYPTION_AES128, CRYPTAPI_MODE_CBC, RawBlock(kSeed, kKey128)) {}

    void SetUp() override { ASSERT_EQ(CRYPTAPI_OK, m_context.result()); }

    Bytes Reference(uint64_t unit, int flags, const Bytes& data) const
    {
        // The reference takes the unit number unsigned, so a signed start is passed through
        // uint32_t first.
        return cipherref::CbcUnit(true, kKey128, kSeed, unit, flags, data);
    }

    CipherContext m_context;
};

TEST_F(CbcWhiteningTest, EveryFlagCombinationMatchesTheReference)
{
    const Bytes plain = Pattern(64, 7);
    for (int32_t flags = 0; flags < 8; ++flags) {
        // Every flags value from 0 to 7 is combined with starts at zero, at the largest signed
        // value and at -1.
        for (int32_t start : {0, 1, 77, 0x7FFFFFFF, -1}) {
            SCOPED_TRACE(testing::Message() << "flags " << flags << " start " << start);
            Bytes data = plain;
            CryptApiEncryptBuffer(data.data(), 64, 64, start, flags, m_context.get());
            // The cast turns a start of -1 into unit 0xFFFFFFFF.
            EXPECT_EQ(ToHex(Reference(static_cast<uint32_t>(start), flags, plain)), ToHex(data));
            CryptApiDecryptBuffer(data.data(), 64, 64, start, flags, m_context.get());
            EXPECT_EQ(plain, data);
        }
    }
}

TEST_F(CbcWhiteningTest, UnitIvChainsTheBlocksOfAUnit)
{
    Bytes data(32, 0x42);
    CryptApiEncryptBuffer(data.data(), 32, 32, 0, kFlagsUnitIv, m_context.get());
    // Equal plaintext blocks encrypt differently because the second block chains on the first.
    EXPECT_NE(Bytes(data.begin(), data.begin() + 16), Bytes(data.begin() + 16, data.end()));
    EXPECT_EQ(Reference(0, kFlagsUnitIv, Bytes(32, 0x42)), data);
}

TEST_F(CbcWhiteningTest, NoWhiteningMeansNoChaining)
{
    Bytes data(32, 0x42);
    CryptApiEncryptBuffer(data.data(), 32, 32, 0, CRYPTAPI_FLAG_NO_WHITENING | CRYPTAPI_FLAG_PARTIAL_UNITS,
                          m_context.get());
    // With whitening off and no unit IV flag, equal plaintext blocks give equal ciphertext, so the
    // blocks are not chained.
    EXPECT_EQ(Bytes(data.begin(), data.begin() + 16), Bytes(data.begin() + 16, data.end()));
}

TEST_F(CbcWhiteningTest, UnitNumbersWrapAt32Bits)
{
    const Bytes plain = Pattern(64, 9);
    Bytes data = plain;
    // Two 32-byte units from a start of -1 are numbered 0xFFFFFFFF and then 0, not 0x100000000.
    CryptApiEncryptBuffer(data.data(), 64, 32, -1, kFlagsUnitIv, m_context.get());
    const Bytes first = Reference(0xFFFFFFFFu, kFlagsUnitIv, Bytes(plain.begin(), plain.begin() + 32));
    const Bytes second = Reference(0, kFlagsUnitIv, Bytes(plain.begin() + 32, plain.end()));
    EXPECT_EQ(ToHex(first) + ToHex(second), ToHex(data));
}

TEST_F(CbcWhiteningTest, WholeUnitsOnlyWithoutPartialUnits)
{
    const Bytes plain = Pattern(1000, 2);
    Bytes data = plain;
    CryptApiEncryptBuffer(data.data(), 1000, 512, 5, CRYPTAPI_FLAG_UNIT_IV, m_context.get());
    EXPECT_EQ(Reference(5, CRYPTAPI_FLAG_UNIT_IV, Bytes(plain.begin(), plain.begin() + 512)),
              Bytes(data.begin(), data.begin() + 512));
    // Without CRYPTAPI_FLAG_PARTIAL_UNITS the trailing 488 bytes are left as they were.
    EXPECT_EQ(Bytes(plain.begin() + 512, plain.end()), Bytes(data.begin() + 512, data.end()));

    // 20-byte units: the first 16 bytes of each are transformed, the last 4 stay.
    const Bytes small = Pattern(60, 4);
    data = small;
    // Each 20-byte unit holds one whole block, and the units are numbered 3, 4 and 5.
    CryptApiEncryptBuffer(data.data(), 60, 20, 3, CRYPTAPI_FLAG_UNIT_IV, m_context.get());
    for (size_t k = 0; k < 3; ++k) {
        const auto begin = small.begin() + 20 * k;
        EXPECT_EQ(Reference(3 + k, CRYPTAPI_FLAG_UNIT_IV, Bytes(begin, begin + 16)),
                  Bytes(data.begin() + 20 * k, data.begin() + 20 * k + 16));
        EXPECT_EQ(Bytes(begin + 16, begin + 20), Bytes(data.begin() + 20 * k + 16, data.begin() + 20 * k + 20));
    }
}

TEST_F(CbcWhiteningTest, PartialUnits)
{
    const Bytes plain = Pattern(1000, 5);
    Bytes data = plain;
    // With partial units the 488-byte tail is processed as unit 9.
    CryptApiEncryptBuffer(data.data(), 1000, 512, 8, kFlagsUnitIv, m_context.get());
    const Bytes first = Reference(8, kFlagsUnitIv, Bytes(plain.begin(), plain.begin() + 512));
    const Bytes second = Reference(9, kFlagsUnitIv, Bytes(plain.begin() + 512, plain.end()));
    EXPECT_EQ(ToHex(first) + ToHex(second), ToHex(data));

    Bytes tiny = Pattern(15, 6);
    const Bytes tinyBefore = tiny;
    // Fewer bytes than one block leave the buffer unchanged, even with partial units.
    CryptApiEncryptBuffer(tiny.data(), 15, 15, 0, kFlagsUnitIv, m_context.get());
    EXPECT_EQ(tinyBefore, tiny);

    const Bytes forty = Pattern(40, 7);
    data = forty;
    // 40 bytes hold two whole blocks, and the 8 bytes left over are not processed.
    CryptApiEncryptBuffer(data.data(), 40, 40, 0, kFlagsUnitIv, m_context.get());
    EXPECT_EQ(Reference(0, kFlagsUnitIv, Bytes(forty.begin(), forty.begin() + 32)),
              Bytes(data.begin(), data.begin() + 32));
    EXPECT_EQ(Bytes(forty.begin() + 32, forty.end()), Bytes(data.begin() + 32, data.end()));
}

TEST_F(CbcWhiteningTest, UnitSizeBelowTheBlockSizeActsAs512)
{
    const Bytes plain = Pattern(1024, 8);
    // Unit sizes of 0, 8 and 15 are below the 16-byte block, so 1024 bytes split into units 0 and
    // 1 of 512 bytes each.
    for (uint32_t unitSize : {0u, 8u, 15u}) {
        Bytes data = plain;
        CryptApiEncryptBuffer(data.data(), 1024, unitSize, 0, CRYPTAPI_FLAG_UNIT_IV, m_context.get());
        const Bytes first = Reference(0, CRYPTAPI_FLAG_UNIT_IV, Bytes(plain.begin(), plain.begin() + 512));
        const Bytes second = Reference(1, CRYPTAPI_FLAG_UNIT_IV, Bytes(plain.begin() + 512, plain.end()));
        EXPECT_EQ(ToHex(first) + ToHex(second), ToHex(data)) << unitSize;
    }
}

TEST(CryptBufferTest, SingleCipherCbcRoundTripsForEveryFlagAndUnitSize)
{
    // 56 key bytes cover the largest single-cipher key.
    const Bytes key = Pattern(56, 11);
    const Bytes plain = Pattern(1000, 12);
    for (int32_t ea = 1; ea <= 8; ++ea) {
        CipherContext cbc(EncryptionAlgorithms[ea].Guid, CRYPTAPI_MODE_CBC, RawBlock(kSeed, key));
        ASSERT_EQ(CRYPTAPI_OK, cbc.result()) << ea;
        for (int32_t flags = 0; flags < 8; ++flags) {
            // Unit sizes of 16, 100 and 512 give one block per unit, six blocks with a 4-byte
            // remainder, and several whole blocks per unit.
            for (uint32_t unitSize : {16u, 100u, 512u}) {
                SCOPED_TRACE(testing::Message() << "ea " << ea << " flags " << flags << " unit " << unitSize);
                Bytes a = plain;
                CryptApiEncryptBuffer(a.data(), 1000, unitSize, 3, flags, cbc.get());
                // Every flags value must change the data, even with whitening off.
                EXPECT_NE(plain, a);
                CryptApiDecryptBuffer(a.data(), 1000, unitSize, 3, flags, cbc.get());
                EXPECT_EQ(plain, a);
            }
        }
    }
}

TEST(CryptBufferTest, NullContextOrBufferDoesNothing)
{
    Bytes data = Pattern(32, 1);
    const Bytes before = data;
    // A null context leaves the data unchanged in both directions.
    CryptApiEncryptBuffer(data.data(), 32, 32, 0, kFlagsUnitIv, nullptr);
    CryptApiDecryptBuffer(data.data(), 32, 32, 0, kFlagsUnitIv, nullptr);
    EXPECT_EQ(before, data);
    CipherContext context(GUID_ENCRYPTION_AES128, CRYPTAPI_MODE_CBC, RawBlock(kSeed, kKey128));
    // A null buffer and the closing of a null context must return quietly; the test passes only if
    // neither call crashes.
    CryptApiEncryptBuffer(nullptr, 32, 32, 0, kFlagsUnitIv, context.get());
    CryptApiClose(nullptr);
}

} // namespace
