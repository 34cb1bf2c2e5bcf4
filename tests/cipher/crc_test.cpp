/*
 * Checks the table-driven CRC-32 functions against known values and a bitwise reference, including
 * zero-length input, the four-byte word form and the built-in self-test.
 */
#include "cipher/Crc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/CipherReference.h"

namespace {

TEST(CrcTest, CheckValueOfTheStandard)
{
    const std::string digits = "123456789";
    // 0xCBF43926 is the standard CRC-32 check value for the ASCII digits 1 to 9.
    EXPECT_EQ(0xCBF43926u, cryptcrc32(reinterpret_cast<const unsigned char*>(digits.data()), digits.size()));
}

TEST(CrcTest, EmptyRangeIsZero)
{
    const unsigned char byte = 0xFF;
    EXPECT_EQ(0u, cryptcrc32(&byte, 0));
    // A zero length reads nothing, so even a null pointer gives 0.
    EXPECT_EQ(0u, cryptcrc32(nullptr, 0));
}

TEST(CrcTest, TableEntriesAreTheRegisterAfterOneByte)
{
    EXPECT_EQ(0u, crc_32_tab[0]);
    EXPECT_EQ(0x77073096u, crc_32_tab[1]);
    // Entry 128 equals the reflected polynomial 0xEDB88320.
    EXPECT_EQ(0xEDB88320u, crc_32_tab[128]);
    EXPECT_EQ(0x2D02EF8Du, crc_32_tab[255]);
}

TEST(CrcTest, AgreesWithBitwiseReferenceOnVariedInput)
{
    unsigned char data[1031];
    // Bytes are i * 131 + 7 modulo 256. The lengths run up to all 1031 bytes, so short inputs and
    // a long one with an odd tail are both covered.
    for (size_t i = 0; i < sizeof(data); ++i)
        data[i] = static_cast<unsigned char>(i * 131 + 7);
    for (size_t length : {size_t(1), size_t(4), size_t(63), sizeof(data)})
        EXPECT_EQ(cipherref::Crc32(data, length), cryptcrc32(data, length)) << length;
}

TEST(CrcTest, WordCrcIsTheCrcOfItsBytesLeastSignificantFirst)
{
    for (uint32_t word : {0u, 1u, 0x12345678u, 0xFFFFFFFFu, 0x80000000u}) {
        // The word's bytes go least significant first: 0x12345678 becomes 78 56 34 12.
        const unsigned char bytes[4] = {static_cast<unsigned char>(word), static_cast<unsigned char>(word >> 8),
                                        static_cast<unsigned char>(word >> 16), static_cast<unsigned char>(word >> 24)};
        EXPECT_EQ(cryptcrc32(bytes, 4), crc32int(&word)) << std::hex << word;
    }
}

TEST(CrcTest, SelfTestPasses)
{
    EXPECT_TRUE(crc32_selftests());
}

} // namespace
