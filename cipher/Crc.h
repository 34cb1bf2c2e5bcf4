#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

// CRC-32, reflected IEEE 802.3 (polynomial 0xEDB88320).

// Entry i is the CRC register after processing the byte i.
extern const std::array<uint32_t, 256> crc_32_tab;

// CRC of length bytes; 0 for an empty range.
uint32_t cryptcrc32(const unsigned char* data, size_t length);

// CRC of the four bytes of *word, least significant first.
uint32_t crc32int(const uint32_t* word);

// CRC of the table itself, byte by byte and in one call, against its known value.
bool crc32_selftests();
