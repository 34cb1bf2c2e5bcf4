/*
 * Tests key headers made and read by CryptApiOpen. A call given a password, an algorithm, a
 * derivation and a mode fills a key block and returns a context. A later call with the same
 * password and CRYPTAPI_MODE_NONE is expected to decrypt the block in place and report which
 * algorithm, derivation and mode it names. Opened keeps the in/out arguments of one call together
 * and closes its context when it goes out of scope. KeyHeaderTest starts the random pool in SetUp
 * and frees it in TearDown, and one test runs without a pool to check that creation then fails.
 */
#include "cipher/Crc.h"
#include "cipher/Crypto.h"
#include "cipher/Pkcs5.h"
#include "cipher/Random.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// The three derivations a header may use; the first test rotates through them so each pair gets
// one.
const CRYPTAPI_GUID* const kPrfs[] = {&GUID_HASH_RIPEMD160, &GUID_HASH_SHA1, &GUID_HASH_WHIRLPOOL};

// Byte i is (i * 53 + seed * 17 + 1) mod 256, so different seeds give different but repeatable
// contents.
Bytes Pattern(size_t length, unsigned seed)
{
    Bytes bytes(length);
    for (size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<unsigned char>((i * 53 + seed * 17 + 1) & 0xFF);
    return bytes;
}

// Holds the in/out arguments of one CryptApiOpen call and its outcome. Copying is deleted so that
// only one holder closes a given context, in the destructor.
struct Opened {
    int32_t result = -1;
    CRYPTO_INFO_t* context = nullptr;
    CRYPTAPI_GUID algorithm{};
    CRYPTAPI_GUID prf{};
    int32_t mode = 0;

    Opened() = default;
    Opened(const Opened&) = delete;
    Opened& operator=(const Opened&) = delete;
    ~Opened() { CryptApiClose(context); }
};

// The algorithm GUID comes from the EncryptionAlgorithms entry at index ea; pointers to out's
// fields are passed so CryptApiOpen can write back into them, and block is the key block it fills.
void Create(int32_t ea, const CRYPTAPI_GUID& prf, int32_t mode, const std::string& pwd, Bytes& block, Opened& out)
{
    out.algorithm = EncryptionAlgorithms[ea].Guid;
    out.prf = prf;
    out.mode = mode;
    out.result = CryptApiOpen(&out.algorithm, &out.prf, &out.mode, reinterpret_cast<const unsigned char*>(pwd.data()),
                              static_cast<int32_t>(pwd.size()), block.data(), &out.context);
}

// mode is set to CRYPTAPI_MODE_NONE and algorithm and prf are left as they are (zero for a fresh
// Opened), so the block alone must name them; the tests expect CryptApiOpen to write them into
// out.
void Open(const std::string& pwd, Bytes& block, Opened& out)
{
    out.mode = CRYPTAPI_MODE_NONE;
    out.result = CryptApiOpen(&out.algorithm, &out.prf, &out.mode, reinterpret_cast<const unsigned char*>(pwd.data()),
                              static_cast<int32_t>(pwd.size()), block.data(), &out.context);
}

bool SameGuid(const CRYPTAPI_GUID& a, const CRYPTAPI_GUID& b)
{
    return std::memcmp(a.bytes, b.bytes, 16) == 0;
}

class KeyHeaderTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(CRYPTAPI_OK, CryptApiRandInit()); }
    void TearDown() override { CryptApiRandFree(); }
};

// A header made for an algorithm, derivation and mode opens with its password, names what was
// used, and keys a context that transforms data as the one the creation returned.
TEST_F(KeyHeaderTest, EveryListedPairOpensAgainWithItsPassword)
{
    const Bytes plain = Pattern(1024, 3);
    int prfTurn = 0;
    // Algorithm numbers 1 to 15, each with every mode the table lists for it, from EAGetFirstMode
    // until EAGetNextMode returns 0.
    for (int32_t ea = 1; ea <= 15; ++ea) {
        for (int32_t mode = EAGetFirstMode(ea); mode != 0; mode = EAGetNextMode(ea, mode)) {
            // prfTurn keeps counting across algorithms, so the derivation rotates per pair instead
            // of restarting for each algorithm.
            const CRYPTAPI_GUID& prf = *kPrfs[prfTurn++ % 3];
            SCOPED_TRACE(testing::Message() << "ea " << ea << " mode " << mode << " prf " << GetPkcsByGuid(&prf));
            Bytes block(KEY_BLOCK_SIZE, 0);
            // 176 caller bytes at offset 336 fill the block to its end (336 + 176 = 512); the
            // header must carry them unchanged. The seed varies with ea + mode.
            const Bytes tail = Pattern(176, ea + mode);
            std::copy(tail.begin(), tail.end(), block.begin() + 336);
            Opened created;
            Create(ea, prf, mode, "pass phrase", block, created);
            ASSERT_EQ(CRYPTAPI_OK, created.result);
            // The first 64 bytes start zero and a zero salt is drawn by the library, so they must
            // come back not all zero.
            EXPECT_NE(Bytes(64, 0), Bytes(block.begin(), block.begin() + 64));

            // stored keeps the block as written, because opening rewrites block in place.
            const Bytes stored = block;
            Opened opened;
            Open("pass phrase", block, opened);
            ASSERT_EQ(CRYPTAPI_OK, opened.result);
            EXPECT_EQ(mode, opened.mode);
            EXPECT_EQ(ea, GetEaByGuid(&opened.algorithm));
            EXPECT_TRUE(SameGuid(prf, opened.prf));
            // The opened block is the header in the clear: salt kept, caller's bytes carried.
            EXPECT_EQ(Bytes(stored.begin(), stored.begin() + 64), Bytes(block.begin(), block.begin() + 64));
            EXPECT_EQ(tail, Bytes(block.begin() + 336, block.end()));
            // Bytes 68 and 71 are expected to hold fixed values in every decrypted header.
            EXPECT_EQ(0x45, block[68]);
            EXPECT_EQ(0x54, block[71]);
            // The little-endian 32-bit value at bytes 64 to 67 must equal the CRC-32 of bytes 80
            // through 335, which end just before the caller's tail.
            uint32_t check = uint32_t(block[64]) | uint32_t(block[65]) << 8 | uint32_t(block[66]) << 16
                | uint32_t(block[67]) << 24;
            EXPECT_EQ(cryptcrc32(block.data() + 80, 256), check);

            // Same plaintext, length 1024, unit size 512, unit 5 and flags 6 on both contexts:
            // equal output shows the reopened context holds the created one's keys, and output
            // unlike plain shows data was transformed.
            Bytes a = plain, b = plain;
            CryptApiEncryptBuffer(a.data(), 1024, 512, 5, 6, created.context);
            CryptApiEncryptBuffer(b.data(), 1024, 512, 5, 6, opened.context);
            EXPECT_EQ(a, b);
            EXPECT_NE(plain, a);
        }
    }
}

// Wrong passwords include a prefix, an extension and a case change of the right one; each must
// fail with no context and leave the block byte for byte as stored.
TEST_F(KeyHeaderTest, AnyOtherPasswordIsRefusedAndLeavesTheBlock)
{
    Bytes block(KEY_BLOCK_SIZE, 0);
    Opened created;
    Create(8, GUID_HASH_WHIRLPOOL, CRYPTAPI_MODE_LRW, "right", block, created);
    ASSERT_EQ(CRYPTAPI_OK, created.result);
    const Bytes stored = block;
    for (const char* wrong : {"wrong", "righ", "right!", "Right"}) {
        Opened opened;
        Open(wrong, block, opened);
        EXPECT_EQ(CRYPTAPI_ERR_WRONG_PASSWORD, opened.result) << wrong;
        EXPECT_EQ(nullptr, opened.context);
        EXPECT_EQ(stored, block);
    }
}

// The header key is PBKDF2 of the password and the salt, laid out as a raw key block; a context
// keyed from it in the header's mode encrypts a changed header the library then opens.
TEST_F(KeyHeaderTest, AnAreaLengthAbove256IsRefused)
{
    const std::string pwd = "secret";
    Bytes block(KEY_BLOCK_SIZE, 0);
    Opened created;
    Create(3, GUID_HASH_SHA1, CRYPTAPI_MODE_CBC, pwd, block, created);
    ASSERT_EQ(CRYPTAPI_OK, created.result);
    Bytes clear = block;
    Opened opened;
    Open(pwd, clear, opened);
    ASSERT_EQ(CRYPTAPI_OK, opened.result);

    Bytes headerKey(KEY_BLOCK_SIZE, 0);
    // The 6-byte password and the first 64 bytes (the salt) at 2000 iterations give 192 key bytes,
    // used as a raw key block for algorithm 3 in CBC.
    ASSERT_TRUE(derive_key_sha1(reinterpret_cast<const unsigned char*>(pwd.data()), 6, clear.data(), 64, 2000,
                                headerKey.data(), 192));
    CRYPTAPI_GUID aes = GUID_ENCRYPTION_AES128;
    int32_t mode = CRYPTAPI_MODE_CBC;
    CRYPTO_INFO_t* headerContext = nullptr;
    // A null derivation and null password with a key block open a context straight from the key
    // bytes, not from a header.
    ASSERT_EQ(CRYPTAPI_OK, CryptApiOpen(&aes, nullptr, &mode, nullptr, 0, headerKey.data(), &headerContext));

    // Re-encrypted unchanged, the header opens; with 257 at byte 74 it is refused.
    for (bool tooLong : {false, true}) {
        // Bytes 74 and 75 are changed in the clear header, then bytes 64 to 511 (448 bytes) are
        // encrypted back into stored form. Byte 75 is 1 both times and byte 74 is 0 or 1, so read
        // little-endian the length is 256 or 257.
        Bytes header = clear;
        header[74] = tooLong ? 1 : 0;
        header[75] = 1;
        CryptApiEncryptBuffer(header.data() + 64, 448, 512, 0, CRYPTAPI_FLAG_PARTIAL_UNITS, headerContext);
        Opened reopened;
        Open(pwd, header, reopened);
        EXPECT_EQ(tooLong ? CRYPTAPI_ERR_KEY_AREA_TOO_LONG : CRYPTAPI_OK, reopened.result) << tooLong;
        // A refused open must also leave no context.
        EXPECT_EQ(!tooLong, reopened.context != nullptr);
    }
    CryptApiClose(headerContext);
}

TEST_F(KeyHeaderTest, CreationRefusals)
{
    // An encryption GUID passed as the derivation is no known PRF and must be refused with no
    // context.
    const CRYPTAPI_GUID unknown = GUID_ENCRYPTION_AES128;
    Bytes block(KEY_BLOCK_SIZE, 0);
    Opened withUnknownPrf;
    Create(3, unknown, CRYPTAPI_MODE_CBC, "pw", block, withUnknownPrf);
    EXPECT_EQ(CRYPTAPI_ERR_UNSUPPORTED, withUnknownPrf.result);
    EXPECT_EQ(nullptr, withUnknownPrf.context);

    // A mode the table does not list for the algorithm is refused before anything is drawn.
    Opened unlisted;
    Create(3, GUID_HASH_SHA1, CRYPTAPI_MODE_CBC_CASCADE, "pw", block, unlisted);
    EXPECT_EQ(CRYPTAPI_ERR_MODE_INIT, unlisted.result);
    // Both refusals used the same block, and it is still all zero, so neither wrote a salt or key
    // into it.
    EXPECT_EQ(Bytes(KEY_BLOCK_SIZE, 0), block);

    // A caller's salt is kept.
    Bytes salted(KEY_BLOCK_SIZE, 0);
    // A first 64 bytes not all zero is taken as the caller's salt and must survive creation
    // unchanged.
    const Bytes salt = Pattern(64, 9);
    std::copy(salt.begin(), salt.end(), salted.begin());
    Opened kept;
    Create(1, GUID_HASH_RIPEMD160, CRYPTAPI_MODE_XTS, "pw", salted, kept);
    ASSERT_EQ(CRYPTAPI_OK, kept.result);
    EXPECT_EQ(salt, Bytes(salted.begin(), salted.begin() + 64));
}

// A plain TEST, not KeyHeaderTest, so CryptApiRandInit is never called and the pool is not
// started.
TEST(KeyHeaderWithoutPoolTest, CreationNeedsAStartedPool)
{
    Bytes block(KEY_BLOCK_SIZE, 0);
    Opened created;
    Create(3, GUID_HASH_SHA1, CRYPTAPI_MODE_CBC, "pw", block, created);
    EXPECT_EQ(CRYPTAPI_ERR_RANDOM, created.result);
    EXPECT_EQ(nullptr, created.context);
    // With a salt given, the master key still needs the pool.
    block[0] = 1;
    // Setting byte 0 makes the salt region nonzero, so no salt has to be drawn.
    Opened salted;
    Create(3, GUID_HASH_SHA1, CRYPTAPI_MODE_CBC, "pw", block, salted);
    EXPECT_EQ(CRYPTAPI_ERR_RANDOM, salted.result);
}

} // namespace
