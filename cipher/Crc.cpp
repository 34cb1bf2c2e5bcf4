/*
 * Computes the reflected CRC-32 with a byte-wise table built from the polynomial at startup.
 * cryptcrc32 starts the register at all ones and inverts it at the end. crc32int applies it to a
 * word's little-endian bytes, and crc32_selftests checks the table against fixed values.
 */
#include "cipher/Crc.h"

#include "cipher/Endian.h"

namespace {

constexpr std::array<uint32_t, 256> BuildCrcTable()
{
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t reg = i;
        for (int bit = 0; bit < 8; ++bit)
            reg = (reg & 1) ? (reg >> 1) ^ 0xEDB88320u : reg >> 1;
        table[i] = reg;
    }
    return table;
}

inline uint32_t CrcStep(uint32_t reg, unsigned char b)
{
    return (reg >> 8) ^ crc_32_tab[(reg ^ b) & 0xFF];
}

}

const std::array<uint32_t, 256> crc_32_tab = BuildCrcTable();

uint32_t cryptcrc32(const unsigned char* data, size_t length)
{
    if (length == 0)
        return 0;
    uint32_t reg = 0xFFFFFFFFu;
    for (size_t i = 0; i < length; ++i)
        reg = CrcStep(reg, data[i]);
    return ~reg;
}

uint32_t crc32int(const uint32_t* word)
{
    unsigned char bytes[4];
    LE32Store(*word, bytes);
    return cryptcrc32(bytes, sizeof(bytes));
}

bool crc32_selftests()
{
    unsigned char bytes[256 * 4];
    for (size_t i = 0; i < 256; ++i)
        for (size_t b = 0; b < 4; ++b)
            bytes[i * 4 + b] = static_cast<unsigned char>(crc_32_tab[i] >> (8 * b));

    uint32_t reg = 0xFFFFFFFFu;
    for (unsigned char b : bytes)
        reg = CrcStep(reg, b);

    // Both the raw register and the finished CRC are checked, so the final inversion in cryptcrc32
    // is tested too.
    return reg == 0x903061ECu && cryptcrc32(bytes, sizeof(bytes)) == 0x6FCF9E13u;
}
