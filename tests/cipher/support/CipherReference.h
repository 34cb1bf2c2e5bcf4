#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Independent reference computations for the cipher tests, built on OpenSSL's AES.
namespace cipherref {

using Bytes = std::vector<unsigned char>;

Bytes Hex(const std::string& text);
std::string ToHex(const Bytes& bytes);

// Bit-by-bit reflected CRC-32.
uint32_t Crc32(const unsigned char* data, size_t length);

// One unit of AES in CBC with whitening, as the library's mode 2 defines it: the IV and the
// whitening come from the 32-byte seed, the unit number and the flags.
Bytes CbcUnit(bool encrypt, const Bytes& key, const Bytes& seed, uint64_t unit, int flags, const Bytes& data);

} // namespace cipherref
