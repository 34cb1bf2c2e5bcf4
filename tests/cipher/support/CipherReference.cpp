/*
 * Reference computations for the cipher tests: hex conversion, a bitwise CRC-32, and CbcUnit.
 * CbcUnit derives an IV and a whitening pattern from a seed and a unit number, then runs the
 * blocks through OpenSSL's AES in ECB one block at a time, doing the chaining and whitening by
 * hand. Word and PutWord read and write 32-bit words little-endian.
 */
#include "support/CipherReference.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace cipherref {

// Reads pairs of hex digits. A trailing odd digit is dropped, and a non-hex pair makes stoul
// throw.
Bytes Hex(const std::string& text)
{
    Bytes bytes;
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        bytes.push_back(static_cast<unsigned char>(std::stoul(text.substr(i, 2), nullptr, 16)));
    return bytes;
}

std::string ToHex(const Bytes& bytes)
{
    std::string text;
    char digits[3];
    for (unsigned char b : bytes) {
        // Each byte becomes two lowercase digits, for example 10 becomes "0a".
        std::snprintf(digits, sizeof(digits), "%02x", b);
        text += digits;
    }
    return text;
}

// The early return for empty input gives the same 0 the loop would, since ~0xFFFFFFFF is 0.
uint32_t Crc32(const unsigned char* data, size_t length)
{
    if (length == 0)
        return 0;
    uint32_t reg = 0xFFFFFFFFu;
    for (size_t i = 0; i < length; ++i) {
        reg ^= data[i];
        // The mask 0u - (reg & 1) is all ones when the low bit is set, so the polynomial is XORed
        // in only then, without a branch.
        for (int bit = 0; bit < 8; ++bit)
            reg = (reg >> 1) ^ (0xEDB88320u & (0u - (reg & 1)));
    }
    return ~reg;
}

namespace {

// Little-endian: the bytes 01 02 03 04 give 0x04030201.
uint32_t Word(const Bytes& bytes, size_t offset)
{
    return uint32_t(bytes[offset]) | uint32_t(bytes[offset + 1]) << 8 | uint32_t(bytes[offset + 2]) << 16
        | uint32_t(bytes[offset + 3]) << 24;
}

void PutWord(uint32_t w, unsigned char* p)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(w >> (8 * i));
}

uint32_t CrcOfWord(uint32_t w)
{
    unsigned char b[4];
    PutWord(w, b);
    return Crc32(b, 4);
}

// The key length picks the AES variant, and any other length throws.
const EVP_CIPHER* EcbCipher(size_t keyLength)
{
    switch (keyLength) {
    case 16: return EVP_aes_128_ecb();
    case 24: return EVP_aes_192_ecb();
    case 32: return EVP_aes_256_ecb();
    default: throw std::invalid_argument("AES key length");
    }
}

// Padding is off, so one 16-byte block in gives exactly 16 bytes out, which are copied back over
// the block.
void AesBlock(bool encrypt, const Bytes& key, unsigned char* block)
{
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_CipherInit_ex(ctx, EcbCipher(key.size()), nullptr, key.data(), nullptr, encrypt ? 1 : 0);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    unsigned char out[32];
    int outLength = 0;
    EVP_CipherUpdate(ctx, out, &outLength, block, 16);
    EVP_CIPHER_CTX_free(ctx);
    std::copy(out, out + 16, block);
}

} // namespace

Bytes CbcUnit(bool encrypt, const Bytes& key, const Bytes& seed, uint64_t unit, int flags, const Bytes& data)
{
    // Flag bit 0 turns whitening off. Bit 1, with whitening, derives the IV and whitening from the
    // unit. Otherwise the IV is seed bytes 0 to 15 and the whitening is bytes 8 to 15 twice.
    const bool whiten = (flags & 1) == 0;
    unsigned char iv[16];
    unsigned char w[16];
    if (whiten && (flags & 2)) {
        uint32_t t[8];
        for (int i = 0; i < 8; ++i)
            t[i] = Word(seed, 4 * i) ^ static_cast<uint32_t>(i % 2 ? unit >> 32 : unit);
        for (int i = 0; i < 4; ++i)
            PutWord(t[i], iv + 4 * i);
        const uint32_t w0 = CrcOfWord(t[4]) ^ CrcOfWord(t[7]);
        const uint32_t w1 = CrcOfWord(t[5]) ^ CrcOfWord(t[6]);
        // The 8-byte pattern w0 w1 is written twice to fill 16 bytes.
        for (int i = 0; i < 16; i += 8) {
            PutWord(w0, w + i);
            PutWord(w1, w + i + 4);
        }
    } else {
        // This path needs a seed of at least 16 bytes; the flag-2 path reads words up to byte 31.
        std::copy(seed.begin(), seed.begin() + 16, iv);
        for (int i = 0; i < 16; ++i)
            w[i] = seed[8 + i % 8];
    }

    Bytes out = data;
    // A trailing partial block is copied unchanged.
    for (size_t pos = 0; pos + 16 <= out.size(); pos += 16) {
        unsigned char* block = out.data() + pos;
        if (encrypt) {
            for (int j = 0; j < 16; ++j)
                block[j] ^= iv[j];
            AesBlock(true, key, block);
            // The chain advances only with whitening, using the ciphertext before whitening as the
            // next IV. With bit 0 set, every block uses the same IV.
            if (whiten) {
                std::copy(block, block + 16, iv);
                for (int j = 0; j < 16; ++j)
                    block[j] ^= w[j];
            }
        } else {
            unsigned char x[16];
            // Decryption removes the whitening first and keeps that value as the next IV,
            // mirroring encryption.
            for (int j = 0; j < 16; ++j)
                x[j] = whiten ? block[j] ^ w[j] : block[j];
            std::copy(x, x + 16, block);
            AesBlock(false, key, block);
            for (int j = 0; j < 16; ++j)
                block[j] ^= iv[j];
            if (whiten)
                std::copy(x, x + 16, iv);
        }
    }
    return out;
}

} // namespace cipherref
