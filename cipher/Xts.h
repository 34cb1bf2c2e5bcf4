#pragma once
#include <cstdint>

// XTS (IEEE 1619) with 512-byte data units and 16-byte blocks, over one cipher of the table.
// The buffer's first block is block startBlock of data unit startDataUnit; each following data
// unit has the next number. A length that is not a multiple of 16 leaves the buffer unchanged
// (there is no ciphertext stealing). The tweak is always made with the tweak key's encryption.
void EncryptBufferXTS(unsigned char* buffer, uint64_t length, uint64_t startDataUnit, uint32_t startBlock,
                      const unsigned char* keySchedule, const unsigned char* tweakSchedule, int32_t cipher);
void DecryptBufferXTS(unsigned char* buffer, uint64_t length, uint64_t startDataUnit, uint32_t startBlock,
                      const unsigned char* keySchedule, const unsigned char* tweakSchedule, int32_t cipher);
