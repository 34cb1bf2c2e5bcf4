/*
 * Runs known-answer vectors through aes_encrypt_key, aes_decrypt_key and the block functions, and
 * checks how they treat bad input. A key length that is neither 16, 24 or 32 bytes nor 128, 192 or
 * 256 bits is refused with 1 and leaves the context as it was. A context with a wrong inf marker
 * makes the block functions return 1 without writing output. Contexts from the fixed-size key
 * functions must be byte-identical to those of the general ones.
 */
#include "cipher/Aeskey.h"
#include "cipher/Aestab.h"

#include <gtest/gtest.h>

#include <cstring>

#include "support/CipherReference.h"

using cipherref::Hex;
using cipherref::ToHex;

namespace {

struct Fips197Case {
    const char* name;
    const char* key;
    const char* ciphertext;
};

// FIPS-197 Appendix C.1 to C.3.
const Fips197Case kFips197[] = {
    {"C1_AES128", "000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a"},
    {"C2_AES192", "000102030405060708090a0b0c0d0e0f1011121314151617", "dda97ca4864cdfe06eaf70a0ec0d7191"},
    {"C3_AES256", "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
     "8ea2b7ca516745bfeafc49904b496089"},
};
const char kFips197Plaintext[] = "00112233445566778899aabbccddeeff";

class Fips197Test : public ::testing::TestWithParam<Fips197Case> {};

TEST_P(Fips197Test, EncryptsAndDecryptsWithKeyLengthInBytesAndBits)
{
    const auto key = Hex(GetParam().key);
    const int byteLength = static_cast<int>(key.size());
    // Each length is accepted in bytes or in bits, so 16 and 128 give the same set-up.
    for (int keyLength : {byteLength, byteLength * 8}) {
        SCOPED_TRACE(keyLength);
        aes_encrypt_ctx enc;
        aes_decrypt_ctx dec;
        ASSERT_EQ(0, aes_encrypt_key(key.data(), keyLength, &enc));
        ASSERT_EQ(0, aes_decrypt_key(key.data(), keyLength, &dec));
        // inf is 16 times the round count Nk + 6: 16 * (4 + 6) = 160 for 16 bytes, 192 for 24 and
        // 224 for 32. The decrypt context carries the same marker.
        EXPECT_EQ(16u * (byteLength / 4 + 6), enc.inf);
        EXPECT_EQ(enc.inf, dec.inf);

        auto block = Hex(kFips197Plaintext);
        // Input and output share one buffer, so the block is encrypted and decrypted in place.
        ASSERT_EQ(0, aes_encrypt(block.data(), block.data(), &enc));
        EXPECT_EQ(GetParam().ciphertext, ToHex(block));
        ASSERT_EQ(0, aes_decrypt(block.data(), block.data(), &dec));
        EXPECT_EQ(kFips197Plaintext, ToHex(block));
    }
}

INSTANTIATE_TEST_SUITE_P(Vectors, Fips197Test, ::testing::ValuesIn(kFips197),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AesTest, FixedKeySizeFunctionsMatchTheGeneralOnes)
{
    // One 32-byte key serves all three sizes; each size takes only its first 16, 24 or 32 bytes.
    const auto key = Hex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
    int (*const encryptKeys[])(const unsigned char*, aes_encrypt_ctx*) = {aes_encrypt_key128, aes_encrypt_key192,
                                                                         aes_encrypt_key256};
    int (*const decryptKeys[])(const unsigned char*, aes_decrypt_ctx*) = {aes_decrypt_key128, aes_decrypt_key192,
                                                                         aes_decrypt_key256};
    for (int i = 0; i < 3; ++i) {
        aes_encrypt_ctx a, b;
        aes_decrypt_ctx c, d;
        ASSERT_EQ(0, encryptKeys[i](key.data(), &a));
        // 16 + 8 * i gives 16, 24 and 32 bytes, pairing with the 128-, 192- and 256-bit fixed
        // functions.
        ASSERT_EQ(0, aes_encrypt_key(key.data(), 16 + 8 * i, &b));
        ASSERT_EQ(0, decryptKeys[i](key.data(), &c));
        ASSERT_EQ(0, aes_decrypt_key(key.data(), 16 + 8 * i, &d));
        // Whole contexts are compared byte for byte, so both paths must write identical schedules.
        EXPECT_EQ(0, std::memcmp(&a, &b, sizeof(a)));
        EXPECT_EQ(0, std::memcmp(&c, &d, sizeof(c)));
    }
}

TEST(AesTest, RefusesOtherKeyLengthsWithoutWriting)
{
    const auto key = Hex("000102030405060708090a0b0c0d0e0f1011121314151617");
    for (int keyLength : {0, 8, 20, 64, 100, 512, -16}) {
        aes_encrypt_ctx enc;
        aes_decrypt_ctx dec;
        // The 0xAB fill shows whether a refused set-up wrote anything.
        std::memset(&enc, 0xAB, sizeof(enc));
        std::memset(&dec, 0xAB, sizeof(dec));
        EXPECT_EQ(1, aes_encrypt_key(key.data(), keyLength, &enc)) << keyLength;
        EXPECT_EQ(1, aes_decrypt_key(key.data(), keyLength, &dec)) << keyLength;
        // Checks inf in the encrypt context and the first schedule word in the decrypt context.
        EXPECT_EQ(0xABABABABu, enc.inf);
        EXPECT_EQ(0xABABABABu, dec.ks[0]);
    }
}

TEST(AesTest, BlockFunctionsRefuseAScheduleWithoutRoundMarker)
{
    const auto key = Hex("000102030405060708090a0b0c0d0e0f");
    aes_encrypt_ctx enc;
    aes_decrypt_ctx dec;
    ASSERT_EQ(0, aes_encrypt_key(key.data(), 16, &enc));
    ASSERT_EQ(0, aes_decrypt_key(key.data(), 16, &dec));
    // None of these markers is 160, 192 or 224, the values a valid key sets.
    for (uint32_t marker : {0u, 1u, 176u, 0x1A0u}) {
        enc.inf = marker;
        dec.inf = marker;
        const auto in = Hex(kFips197Plaintext);
        cipherref::Bytes out(16, 0x5A);
        EXPECT_EQ(1, aes_encrypt(in.data(), out.data(), &enc));
        EXPECT_EQ(1, aes_decrypt(in.data(), out.data(), &dec));
        // The 0x5A fill must survive, so a refused block leaves the output unwritten.
        EXPECT_EQ(cipherref::Bytes(16, 0x5A), out);
    }
}

TEST(AesTest, TablesAreConstants)
{
    // gen_tabs returns 0 and the tables are fixed data. The S-box and its inverse must map 0x53
    // and 0xED to each other.
    EXPECT_EQ(0, gen_tabs());
    EXPECT_EQ(0x63, aes_tables.sbox[0x00]);
    EXPECT_EQ(0xED, aes_tables.sbox[0x53]);
    EXPECT_EQ(0x53, aes_tables.inv_sbox[0xED]);
}

} // namespace
