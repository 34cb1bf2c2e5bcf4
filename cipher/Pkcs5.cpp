/*
 * Computes HMAC over SHA-1, RIPEMD-160 and Whirlpool, and derives keys from them in PKCS #5 PBKDF2
 * style. Each hash is wrapped in a Hash record that digests two pieces in a row, so Hmac, DeriveU
 * and DeriveKey are written once for all three hashes. The exported functions choose a Hash and
 * forward to them. Iteration counts per hash and the largest output any mode needs are also
 * answered here.
 */
#include "cipher/Pkcs5.h"

#include "cipher/Crypto.h"
#include "cipher/Endian.h"
#include "cipher/Rmd160.h"
#include "cipher/Sha1.h"
#include "cipher/Whirlpool.h"

#include <openssl/crypto.h>

#include <cstring>

namespace {

// Used as the HMAC block size of all three hashes.
constexpr int kBlock = 64;
constexpr int kMaxDigest = 64;

// One hash behind the HMAC: its digest size, and the digest of two pieces in a row.
struct Hash {
    int digestSize;
    void (*digest)(const unsigned char* a, int aLength, const unsigned char* b, int bLength, unsigned char* out);
};

void Sha1Digest(const unsigned char* a, int aLength, const unsigned char* b, int bLength, unsigned char* out)
{
    sha1_ctx ctx;
    sha1_begin(&ctx);
    sha1_hash(a, static_cast<size_t>(aLength), &ctx);
    sha1_hash(b, static_cast<size_t>(bLength), &ctx);
    sha1_end(out, &ctx);
}

void Rmd160Digest(const unsigned char* a, int aLength, const unsigned char* b, int bLength, unsigned char* out)
{
    RMD160_CTX ctx;
    RMD160Init(&ctx);
    RMD160Update(&ctx, a, static_cast<size_t>(aLength));
    RMD160Update(&ctx, b, static_cast<size_t>(bLength));
    RMD160Final(out, &ctx);
}

void WhirlpoolDigest(const unsigned char* a, int aLength, const unsigned char* b, int bLength, unsigned char* out)
{
    whirlpool_ctx ctx;
    WHIRLPOOL_init(&ctx);
    // This Whirlpool interface counts input in bits, so byte lengths are multiplied by 8.
    WHIRLPOOL_add(a, 8 * static_cast<uint64_t>(aLength), &ctx);
    WHIRLPOOL_add(b, 8 * static_cast<uint64_t>(bLength), &ctx);
    WHIRLPOOL_finalize(&ctx, out);
}

const Hash kSha1 = {20, Sha1Digest};
const Hash kRmd160 = {20, Rmd160Digest};
const Hash kWhirlpool = {64, WhirlpoolDigest};

void Hmac(const Hash& hash, const unsigned char* key, int keyLength, const unsigned char* data, int dataLength,
          unsigned char* out)
{
    unsigned char shortKey[kMaxDigest];
    // A key longer than a block is replaced by its digest before padding.
    if (keyLength > kBlock) {
        hash.digest(key, keyLength, key, 0, shortKey);
        key = shortKey;
        keyLength = hash.digestSize;
    }
    unsigned char pad[kBlock], inner[kMaxDigest];
    std::memset(pad, 0x36, sizeof(pad));
    for (int i = 0; i < keyLength; ++i)
        pad[i] ^= key[i];
    hash.digest(pad, kBlock, data, dataLength, inner);
    for (int i = 0; i < kBlock; ++i)
        pad[i] ^= 0x36 ^ 0x5C;
    hash.digest(pad, kBlock, inner, hash.digestSize, out);
    OPENSSL_cleanse(shortKey, sizeof(shortKey));
    OPENSSL_cleanse(pad, sizeof(pad));
    OPENSSL_cleanse(inner, sizeof(inner));
}

void HmacTruncated(const Hash& hash, const unsigned char* key, int keyLength, const unsigned char* data,
                   int dataLength, unsigned char* out, int outLength)
{
    unsigned char full[kMaxDigest];
    Hmac(hash, key, keyLength, data, dataLength, full);
    // The output is clamped to the digest size; an outLength of zero or less writes nothing.
    if (outLength > 0)
        truncate(full, out, outLength < hash.digestSize ? outLength : hash.digestSize);
    OPENSSL_cleanse(full, sizeof(full));
}

bool ValidLengths(int pwdLength, int saltLength)
{
    return pwdLength >= 0 && saltLength >= 0 && saltLength <= PKCS5_MAX_SALT;
}

bool DeriveU(const Hash& hash, const unsigned char* pwd, int pwdLength, const unsigned char* salt, int saltLength,
             int iterations, unsigned char* block, uint32_t blockIndex)
{
    if (!ValidLengths(pwdLength, saltLength))
        return false;
    // Sized for the largest salt plus the 4-byte block index; ValidLengths has already bounded
    // saltLength.
    unsigned char init[PKCS5_MAX_SALT + 4];
    if (saltLength > 0)
        std::memcpy(init, salt, static_cast<size_t>(saltLength));
    // The block index follows the salt big-endian, so block 1 ends in 00 00 00 01.
    BE32Store(blockIndex, init + saltLength);
    unsigned char u[kMaxDigest], next[kMaxDigest];
    Hmac(hash, pwd, pwdLength, init, saltLength + 4, u);
    std::memcpy(block, u, static_cast<size_t>(hash.digestSize));
    // The block is the XOR of U1 through Uc, each U being the HMAC of the previous one. An
    // iterations value of 1 or less leaves only U1.
    for (int j = 1; j < iterations; ++j) {
        Hmac(hash, pwd, pwdLength, u, hash.digestSize, next);
        std::memcpy(u, next, sizeof(u));
        for (int i = 0; i < hash.digestSize; ++i)
            block[i] ^= u[i];
    }
    OPENSSL_cleanse(init, sizeof(init));
    OPENSSL_cleanse(u, sizeof(u));
    OPENSSL_cleanse(next, sizeof(next));
    return true;
}

bool DeriveKey(const Hash& hash, const unsigned char* pwd, int pwdLength, const unsigned char* salt, int saltLength,
               int iterations, unsigned char* out, int outLength)
{
    if (!ValidLengths(pwdLength, saltLength) || outLength < 0)
        return false;
    unsigned char block[kMaxDigest];
    // Block indices start at 1 and only the last block is cut short. Example: SHA-1 with outLength
    // 96 runs five 20-byte blocks and takes 16 bytes of the fifth; Whirlpool runs two, taking 64
    // and then 32.
    for (uint32_t index = 1; outLength > 0; ++index) {
        DeriveU(hash, pwd, pwdLength, salt, saltLength, iterations, block, index);
        const int take = outLength < hash.digestSize ? outLength : hash.digestSize;
        out += truncate(block, out, take);
        outLength -= take;
    }
    OPENSSL_cleanse(block, sizeof(block));
    return true;
}

}

// Returns count so DeriveKey can move its output pointer forward by what was written.
int truncate(const unsigned char* from, unsigned char* to, int count)
{
    std::memcpy(to, from, static_cast<size_t>(count));
    return count;
}

void hmac_sha1(const unsigned char* key, int keyLength, const unsigned char* data, int dataLength,
               unsigned char* out, int outLength)
{
    HmacTruncated(kSha1, key, keyLength, data, dataLength, out, outLength);
}

void hmac_ripemd160(const unsigned char* key, int keyLength, const unsigned char* data, int dataLength,
                    unsigned char* out)
{
    Hmac(kRmd160, key, keyLength, data, dataLength, out);
}

void hmac_whirlpool(const unsigned char* key, int keyLength, const unsigned char* data, int dataLength,
                    unsigned char* out, int outLength)
{
    HmacTruncated(kWhirlpool, key, keyLength, data, dataLength, out, outLength);
}

bool derive_u_sha1(const unsigned char* pwd, int pwdLength, const unsigned char* salt, int saltLength,
                   int iterations, unsigned char* block, uint32_t blockIndex)
{
    return DeriveU(kSha1, pwd, pwdLength, salt, saltLength, iterations, block, blockIndex);
}

bool derive_u_ripemd160(const unsigned char* pwd, int pwdLength, const unsigned char* salt, int saltLength,
                        int iterations, unsigned char* block, uint32_t blockIndex)
{
    return DeriveU(kRmd160, pwd, pwdLength, salt, saltLength, iterations, block, blockIndex);
}

bool derive_u_whirlpool(const unsigned char* pwd, int pwdLength, const unsigned char* salt, int saltLength,
                        int iterations, unsigned char* block, uint32_t blockIndex)
{
    return DeriveU(kWhirlpool, pwd, pwdLength, salt, saltLength, iterations, block, blockIndex);
}

bool derive_key_sha1(const unsigned char* pwd, int pwdLength, const unsigned char* salt, int saltLength,
                     int iterations, unsigned char* out, int outLength)
{
    return DeriveKey(kSha1, pwd, pwdLength, salt, saltLength, iterations, out, outLength);
}

bool derive_key_ripemd160(const unsigned char* pwd, int pwdLength, const unsigned char* salt, int saltLength,
                          int iterations, unsigned char* out, int outLength)
{
    return DeriveKey(kRmd160, pwd, pwdLength, salt, saltLength, iterations, out, outLength);
}

bool derive_key_whirlpool(const unsigned char* pwd, int pwdLength, const unsigned char* salt, int saltLength,
                          int iterations, unsigned char* out, int outLength)
{
    return DeriveKey(kWhirlpool, pwd, pwdLength, salt, saltLength, iterations, out, outLength);
}

// Unknown PRF values give 0.
int get_pkcs5_iteration_count(int32_t prf)
{
    switch (prf) {
    case CRYPTAPI_PRF_RIPEMD160:
    case CRYPTAPI_PRF_SHA1:
        return 2000;
    case CRYPTAPI_PRF_WHIRLPOOL:
        return 1000;
    default:
        return 0;
    }
}

// XTS counts twice the largest key among XTS-capable algorithms. Each mode numbered from LRW to
// CBC_PER_CIPHER counts its largest key plus IV_SEED_SIZE. The result is the greatest of these, so
// one output buffer fits every mode.
int GetMaxPkcs5OutSize()
{
    int largest = 2 * EAGetLargestKeyForMode(CRYPTAPI_MODE_XTS);
    for (int32_t mode = CRYPTAPI_MODE_LRW; mode <= CRYPTAPI_MODE_CBC_PER_CIPHER; ++mode) {
        const int size = EAGetLargestKeyForMode(mode) + static_cast<int>(IV_SEED_SIZE);
        if (size > largest)
            largest = size;
    }
    return largest;
}
