/*
 * Encrypts and decrypts buffers in LRW mode: each block is XORed with a tweak computed from its
 * big-endian block index and the context's multiplication tables, run through the cipher, then
 * XORed with the same tweak again. The 16-byte form runs the algorithm's whole cascade, forward to
 * encrypt and backward to decrypt, reading each schedule at its ScheduleOffset. The 8-byte form
 * uses only the first cipher, with its schedule at the start of ks. LRWSector2Index gives the
 * index of a unit's first block.
 */
#include "cipher/Crypto.h"

#include "cipher/CryptoInternal.h"
#include "cipher/Endian.h"
#include "cipher/GfMul.h"

#include <openssl/crypto.h>

namespace {

const GfCtx* Tables(const CRYPTO_INFO_t* ci)
{
    return reinterpret_cast<const GfCtx*>(ci->gfTables);
}

void Lrw128(bool encrypt, unsigned char* buffer, uint32_t length, uint64_t index, const CRYPTO_INFO_t* ci)
{
    const int32_t ea = ci->ea;
    unsigned char i[8], t[16];
    BE64Store(index, i);
    // Only whole 16-byte blocks are processed: with length 40, two blocks are transformed and the
    // last 8 bytes are left as they are.
    for (uint32_t pos = 0; pos + 16 <= length; pos += 16) {
        unsigned char* block = buffer + pos;
        Gf128MulBy64Tab(i, t, Tables(ci));
        for (int j = 0; j < 16; ++j)
            block[j] ^= t[j];
        if (encrypt) {
            for (int32_t c = EAGetFirstCipher(ea); c != 0; c = EAGetNextCipher(ea, c))
                EncipherBlock(c, block, ci->ks + ScheduleOffset(ea, c));
        } else {
            // Decryption walks the cascade from the last cipher back, undoing the encryption
            // order.
            for (int32_t c = EAGetLastCipher(ea); c != 0; c = EAGetPreviousCipher(ea, c))
                DecipherBlock(c, block, ci->ks + ScheduleOffset(ea, c));
        }
        for (int j = 0; j < 16; ++j)
            block[j] ^= t[j];
        // The index advances by one per block, with the carry passing through the big-endian
        // bytes.
        BE64Store(BE64Load(i) + 1, i);
    }
    // The tweak and index copies are wiped because they come from the context's key-dependent
    // tables.
    OPENSSL_cleanse(t, sizeof(t));
    OPENSSL_cleanse(i, sizeof(i));
}

// Every algorithm with 8-byte blocks that lists LRW has a single cipher.
void Lrw64(bool encrypt, unsigned char* buffer, uint32_t length, uint64_t index, const CRYPTO_INFO_t* ci)
{
    // The schedule is read from the start of ks, where EAInit places the first cipher's schedule.
    const int32_t cipher = EAGetFirstCipher(ci->ea);
    unsigned char i[8], t[8];
    BE64Store(index, i);
    for (uint32_t pos = 0; pos + 8 <= length; pos += 8) {
        unsigned char* block = buffer + pos;
        Gf64MulTab(i, t, Tables(ci));
        for (int j = 0; j < 8; ++j)
            block[j] ^= t[j];
        if (encrypt)
            EncipherBlock(cipher, block, ci->ks);
        else
            DecipherBlock(cipher, block, ci->ks);
        for (int j = 0; j < 8; ++j)
            block[j] ^= t[j];
        BE64Store(BE64Load(i) + 1, i);
    }
    OPENSSL_cleanse(t, sizeof(t));
    OPENSSL_cleanse(i, sizeof(i));
}

}

static_assert(sizeof(GfCtx) <= LRW_TABLES_SIZE, "the LRW tables fit the context's LRW area");

uint64_t LRWSector2Index(uint64_t unit, int32_t blockSize, uint32_t unitSize)
{
    // Any block size other than 8 or 16 yields index 0.
    if (blockSize != 8 && blockSize != 16)
        return 0;
    // Block indices start at 1: unit 3 with 16-byte blocks in 512-byte units gives 3 * 32 + 1 =
    // 97.
    return unit * (unitSize / static_cast<uint32_t>(blockSize)) + 1;
}

void EncryptBufferLRW128(unsigned char* buffer, uint32_t length, uint64_t index, const CRYPTO_INFO_t* ci)
{
    Lrw128(true, buffer, length, index, ci);
}

void DecryptBufferLRW128(unsigned char* buffer, uint32_t length, uint64_t index, const CRYPTO_INFO_t* ci)
{
    Lrw128(false, buffer, length, index, ci);
}

void EncryptBufferLRW64(unsigned char* buffer, uint32_t length, uint64_t index, const CRYPTO_INFO_t* ci)
{
    Lrw64(true, buffer, length, index, ci);
}

void DecryptBufferLRW64(unsigned char* buffer, uint32_t length, uint64_t index, const CRYPTO_INFO_t* ci)
{
    Lrw64(false, buffer, length, index, ci);
}
