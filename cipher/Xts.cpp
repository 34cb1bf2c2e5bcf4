/*
 * Encrypts or decrypts a buffer in place in XTS mode with 512-byte data units. For each data unit,
 * the tweak is the unit number as a 16-byte little-endian value, encrypted with the tweak schedule
 * and multiplied by alpha once per block before the starting block. Each block is XORed with the
 * tweak, run through the chosen cipher with the data key, XORed again, and then the tweak
 * advances. The two public functions differ only in direction.
 */
#include "cipher/Xts.h"

#include "cipher/Crypto.h"
#include "cipher/Endian.h"

#include <openssl/crypto.h>

namespace {

// 32 blocks in each data unit.
constexpr uint32_t kBlocksPerDataUnit = 512 / 16;

// T := T × alpha, T read as a 128-bit little-endian number.
void MulAlpha(unsigned char* t)
{
    // Shifts the 128-bit value left by one; the bit leaving byte 15 is folded back into byte 0
    // with 0x87.
    const bool carry = (t[15] & 0x80) != 0;
    for (int i = 15; i > 0; --i)
        t[i] = static_cast<unsigned char>(t[i] << 1 | t[i - 1] >> 7);
    t[0] = static_cast<unsigned char>(t[0] << 1);
    if (carry)
        t[0] ^= 0x87;
}

void CryptXts(bool encrypt, unsigned char* buffer, uint64_t length, uint64_t dataUnit, uint32_t block,
              const unsigned char* keySchedule, const unsigned char* tweakSchedule, int32_t cipher)
{
    if (length % 16 != 0)
        return;
    unsigned char tweak[16];
    // After the first unit block resets to 0, so later units start at their first block. Example:
    // startBlock 30 with length 64 handles blocks 30 and 31 of unit n, then blocks 0 and 1 of unit
    // n+1.
    for (uint64_t pos = 0; pos < length; ++dataUnit, block = 0) {
        LE64Store(dataUnit, tweak);
        LE64Store(0, tweak + 8);
        EncipherBlock(cipher, tweak, tweakSchedule);
        // Brings the tweak forward to the starting block of this unit.
        for (uint32_t j = 0; j < block; ++j)
            MulAlpha(tweak);
        for (; block < kBlocksPerDataUnit && pos < length; ++block, pos += 16) {
            unsigned char* data = buffer + pos;
            for (int i = 0; i < 16; ++i)
                data[i] ^= tweak[i];
            if (encrypt)
                EncipherBlock(cipher, data, keySchedule);
            else
                DecipherBlock(cipher, data, keySchedule);
            for (int i = 0; i < 16; ++i)
                data[i] ^= tweak[i];
            MulAlpha(tweak);
        }
    }
    OPENSSL_cleanse(tweak, sizeof(tweak));
}

}

void EncryptBufferXTS(unsigned char* buffer, uint64_t length, uint64_t startDataUnit, uint32_t startBlock,
                      const unsigned char* keySchedule, const unsigned char* tweakSchedule, int32_t cipher)
{
    CryptXts(true, buffer, length, startDataUnit, startBlock, keySchedule, tweakSchedule, cipher);
}

void DecryptBufferXTS(unsigned char* buffer, uint64_t length, uint64_t startDataUnit, uint32_t startBlock,
                      const unsigned char* keySchedule, const unsigned char* tweakSchedule, int32_t cipher)
{
    CryptXts(false, buffer, length, startDataUnit, startBlock, keySchedule, tweakSchedule, cipher);
}
