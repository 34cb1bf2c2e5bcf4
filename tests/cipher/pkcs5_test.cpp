/*
 * Checks the library's HMAC-SHA1, HMAC-RIPEMD-160 and PBKDF2 derivations against published
 * vectors, and checks all three PBKDF2 variants against OpenSSL's PKCS5_PBKDF2_HMAC. U and L turn
 * a std::string into the pointer-and-int pair the library's C-style functions take. kHmac drives
 * the HMAC test, and each PBKDF2 test builds its own cases. Further tests cover refused salt
 * lengths, the per-PRF iteration counts, the maximum output size and truncate.
 */
#include "cipher/Crypto.h"
#include "cipher/Pkcs5.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <string>

#include "support/CipherReference.h"

using cipherref::Bytes;
using cipherref::Hex;
using cipherref::ToHex;

namespace {

// data() covers every byte up to size(), embedded NULs included, and stays valid only while s
// lives unchanged.
const unsigned char* U(const std::string& s)
{
    return reinterpret_cast<const unsigned char*>(s.data());
}

// Narrows the size to int, the length type of every library call here.
int L(const std::string& s)
{
    return static_cast<int>(s.size());
}

struct HmacCase {
    std::string key;
    std::string data;
    const char* sha1;       // RFC 2202
    const char* ripemd160;  // RFC 2286
};

std::string Repeat(char c, size_t n)
{
    return std::string(n, c);
}

// Key bytes 1, 2, ..., 25 in that order.
std::string Counting()
{
    std::string key;
    for (int i = 1; i <= 25; ++i)
        key += static_cast<char>(i);
    return key;
}

const HmacCase kHmac[] = {
    {Repeat('\x0b', 20), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00", "24cb4bd67d20fc1a5d2ed7732dcc39377f0a5668"},
    {"Jefe", "what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79",
     "dda6c0213a485a9e24f4742064a7f033b43c4069"},
    {Repeat('\xaa', 20), Repeat('\xdd', 50), "125d7342b9ac11cd91a39af48aa17b4f63f175d3",
     "b0b105360de759960ab4f35298e116e295d8e7c1"},
    {Counting(), Repeat('\xcd', 50), "4c9007f4026250c6bc8414f9bf50c86c2d7235da", "d5ca862f4d21d5e610e18b4cf1beb97a4365ecf4"},
    {Repeat('\x0c', 20), "Test With Truncation", "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04",
     "7619693978f91d90539ae786500ff3d8e0518e39"},
    {Repeat('\xaa', 80), "Test Using Larger Than Block-Size Key - Hash Key First",
     "aa4ae5e15272d00e95705637ce8a3b55ed402112", "6466ca07ac5eac29e1bd523e5ada7605b791fd8b"},
    {Repeat('\xaa', 80), "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
     "e8e99d0f45237d786d6bbaa7965c7808bbff1a91", "69ea60798d71616cce5fd0871e23754cd75d5a0a"},
};

TEST(HmacTest, Rfc2202AndRfc2286)
{
    for (const HmacCase& c : kHmac) {
        SCOPED_TRACE(c.data);
        // The buffer is larger than the 20-byte digests, and only the first 20 bytes are compared.
        unsigned char out[64] = {};
        hmac_sha1(U(c.key), L(c.key), U(c.data), L(c.data), out, 20);
        EXPECT_EQ(c.sha1, ToHex(Bytes(out, out + 20)));
        // The RIPEMD-160 call takes no output length, so the test reads back exactly 20 bytes.
        hmac_ripemd160(U(c.key), L(c.key), U(c.data), L(c.data), out);
        EXPECT_EQ(c.ripemd160, ToHex(Bytes(out, out + 20)));
    }
    // A shorter output takes the first bytes; a longer one stops at the digest.
    unsigned char out[32];
    // 0xEE is a sentinel: any byte the call does not write keeps it.
    std::fill(out, out + 32, 0xEE);
    // The key length of 20 matches Repeat('\x0c', 20) in kHmac[4].
    hmac_sha1(U(kHmac[4].key), 20, U(kHmac[4].data), L(kHmac[4].data), out, 12);
    // These are the first 24 hex digits (12 bytes) of kHmac[4].sha1.
    EXPECT_EQ("4c1a03424b55e07fe7f27be1", ToHex(Bytes(out, out + 12)));
    EXPECT_EQ(0xEE, out[12]);
    hmac_sha1(U(kHmac[4].key), 20, U(kHmac[4].data), L(kHmac[4].data), out, 32);
    // Asking for 32 bytes still writes only 20, so byte 20 keeps the sentinel.
    EXPECT_EQ(0xEE, out[20]);
}

// RFC 6070 (the 2^24-iteration case is left out for its run time).
TEST(Pbkdf2Test, Rfc6070)
{
    // The last case builds its strings with explicit lengths so the embedded NULs survive: 9 and 5
    // bytes.
    const struct { std::string pwd, salt; int iterations; const char* key; } cases[] = {
        {"password", "salt", 1, "0c0420aeb2698345cf5eac70bf2d83c965ad8ee6"},
        {"password", "salt", 2, "ea600e44311f192490414fa62d3027f05da0c066"},
        {"password", "salt", 4096, "4b26e5f19ecd8cad1b1bff6b7839d8b12183b633"},
        {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096,
         "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038"},
        {std::string("pass\0word", 9), std::string("sa\0lt", 5), 4096, "56fa6aa75548099dcc37d7f03425e0c3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        // The output length is half the hex length: 40 digits give 20 bytes, 50 give 25, and 32
        // give 16.
        Bytes out(std::string(c.key).size() / 2);
        ASSERT_TRUE(derive_key_sha1(U(c.pwd), L(c.pwd), U(c.salt), L(c.salt), c.iterations, out.data(),
                                    static_cast<int>(out.size())));
        EXPECT_EQ(c.key, ToHex(out));
    }
    unsigned char block[20];
    // derive_u_sha1 with last argument 1 fills one 20-byte block. For a 20-byte key, that block
    // equals the whole two-iteration vector.
    ASSERT_TRUE(derive_u_sha1(U(std::string("password")), 8, U(std::string("salt")), 4, 2, block, 1));
    EXPECT_EQ("ea600e44311f192490414fa62d3027f05da0c066", ToHex(Bytes(block, block + 20)));
}

// OpenSSL's PBKDF2 is the independent reference for the RIPEMD-160 and Whirlpool derivations
// (Whirlpool lives in OpenSSL's legacy provider).
TEST(Pbkdf2Test, AllThreeAgreeWithOpenSslUpTo192Bytes)
{
    // Legacy supplies Whirlpool. Once any provider is loaded explicitly, OpenSSL no longer loads
    // the default one by itself, so the default provider is loaded too, for SHA1 and RIPEMD160.
    OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");
    OSSL_PROVIDER* base = OSSL_PROVIDER_load(nullptr, "default");
    const std::string pwd = "correct horse battery staple";
    // Salt byte i is (i * 7 + 3) mod 256, so all 64 bytes differ.
    Bytes salt(64);
    for (size_t i = 0; i < salt.size(); ++i)
        salt[i] = static_cast<unsigned char>(i * 7 + 3);
    using Derive = bool (*)(const unsigned char*, int, const unsigned char*, int, int, unsigned char*, int);
    const struct { const char* name; Derive derive; const char* digest; } prfs[] = {
        {"sha1", derive_key_sha1, "SHA1"},
        {"ripemd160", derive_key_ripemd160, "RIPEMD160"},
        {"whirlpool", derive_key_whirlpool, "WHIRLPOOL"},
    };
    for (const auto& prf : prfs) {
        EVP_MD* md = EVP_MD_fetch(nullptr, prf.digest, nullptr);
        // A missing digest counts as a failure, but the remaining digests are still checked.
        if (md == nullptr) {
            ADD_FAILURE() << prf.digest << " is not available from OpenSSL here";
            continue;
        }
        // The lengths cover less than one block, one SHA-1/RIPEMD-160 output, one Whirlpool
        // output, one byte past it, and the 192-byte maximum.
        for (int length : {1, 20, 64, 65, 192}) {
            SCOPED_TRACE(testing::Message() << prf.name << " " << length);
            Bytes expected(length), out(length);
            ASSERT_EQ(1, PKCS5_PBKDF2_HMAC(pwd.data(), L(pwd), salt.data(), 64, 5, md, length, expected.data()));
            ASSERT_TRUE(prf.derive(U(pwd), L(pwd), salt.data(), 64, 5, out.data(), length));
            EXPECT_EQ(ToHex(expected), ToHex(out));
        }
        // EVP_MD_fetch returns a reference the caller must free.
        EVP_MD_free(md);
    }
    // Each provider is unloaded only if this test loaded it.
    if (legacy != nullptr)
        OSSL_PROVIDER_unload(legacy);
    if (base != nullptr)
        OSSL_PROVIDER_unload(base);
}

TEST(Pbkdf2Test, SaltLongerThanTheBufferIsRefused)
{
    Bytes salt(200, 0x5A);
    Bytes out(20, 0xEE);
    const std::string pwd = "pw";
    // A salt of exactly PKCS5_MAX_SALT bytes is accepted, and one byte more is refused.
    EXPECT_TRUE(derive_key_sha1(U(pwd), 2, salt.data(), PKCS5_MAX_SALT, 1, out.data(), 20));
    out.assign(20, 0xEE);
    EXPECT_FALSE(derive_key_sha1(U(pwd), 2, salt.data(), PKCS5_MAX_SALT + 1, 1, out.data(), 20));
    // Every derivation, derive_u_sha1 included, refuses the over-long and negative salt lengths
    // below.
    EXPECT_FALSE(derive_key_ripemd160(U(pwd), 2, salt.data(), 200, 1, out.data(), 20));
    EXPECT_FALSE(derive_key_whirlpool(U(pwd), 2, salt.data(), 125, 1, out.data(), 20));
    EXPECT_FALSE(derive_u_sha1(U(pwd), 2, salt.data(), 125, 1, out.data(), 1));
    EXPECT_FALSE(derive_key_sha1(U(pwd), 2, salt.data(), -1, 1, out.data(), 20));
    // The refused calls wrote nothing, so out is still all sentinel bytes.
    EXPECT_EQ(Bytes(20, 0xEE), out);
}

TEST(Pbkdf2Test, IterationCountsAndOutputSize)
{
    // SHA-1 and RIPEMD-160 take 2000 iterations and Whirlpool 1000. Unknown ids 0 and 4 give 0.
    EXPECT_EQ(2000, get_pkcs5_iteration_count(CRYPTAPI_PRF_RIPEMD160));
    EXPECT_EQ(2000, get_pkcs5_iteration_count(CRYPTAPI_PRF_SHA1));
    EXPECT_EQ(1000, get_pkcs5_iteration_count(CRYPTAPI_PRF_WHIRLPOOL));
    EXPECT_EQ(0, get_pkcs5_iteration_count(0));
    EXPECT_EQ(0, get_pkcs5_iteration_count(4));
    EXPECT_EQ(192, GetMaxPkcs5OutSize());
    const unsigned char from[3] = {1, 2, 3};
    unsigned char to[3] = {};
    // truncate copies the given count of bytes and returns that count.
    EXPECT_EQ(3, truncate(from, to, 3));
    EXPECT_EQ(Bytes(from, from + 3), Bytes(to, to + 3));
}

} // namespace
