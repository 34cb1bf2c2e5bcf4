/*
 * Multiplies field elements for LRW, either bit by bit or with per-key tables. BuildTable stores,
 * for each 4-bit digit position of a multiplier, the key's product with every digit value.
 * MulByDigits then XORs one table entry per nonzero digit. MulBits is the table-free reference
 * that the self-test compares against. Temporary tables and intermediate products are wiped after
 * use.
 */
#include "cipher/GfMul.h"

#include <openssl/crypto.h>

#include <cstdlib>
#include <cstring>

namespace {

void MulX(unsigned char* element, size_t size, unsigned char poly)
{
    // Shifts the big-endian element left by one bit; a set top bit carries out as x^n, which is
    // reduced by XORing the low terms of the polynomial into the last byte.
    const bool carry = (element[0] & 0x80) != 0;
    for (size_t i = 0; i + 1 < size; ++i)
        element[i] = static_cast<unsigned char>(element[i] << 1 | element[i + 1] >> 7);
    element[size - 1] = static_cast<unsigned char>(element[size - 1] << 1);
    if (carry)
        element[size - 1] ^= poly;
}

void Xor(unsigned char* a, const unsigned char* b, size_t size)
{
    for (size_t i = 0; i < size; ++i)
        a[i] ^= b[i];
}

// table[position][digit] = key × digit × x^(4 × position) for the given number of positions.
void BuildTable(const unsigned char* key, size_t size, unsigned char poly, int positions, unsigned char* table)
{
    std::memset(table, 0, static_cast<size_t>(positions) * 16 * size);
    unsigned char power[16];
    std::memcpy(power, key, size);
    for (int position = 0; position < positions; ++position) {
        unsigned char* row = table + static_cast<size_t>(position) * 16 * size;
        unsigned char term[16];
        std::memcpy(term, power, size);
        // Each digit value is the XOR of the key's x^bit multiples for its set bits, so digit 5
        // gets term × 1 plus term × x^2. After four bits term holds the key times x^4 more than
        // before, and that becomes the next position's power.
        for (int bit = 0; bit < 4; ++bit) {
            for (int digit = 1; digit < 16; ++digit)
                if (digit & (1 << bit))
                    Xor(row + digit * size, term, size);
            MulX(term, size, poly);
        }
        std::memcpy(power, term, size);
        OPENSSL_cleanse(term, sizeof(term));
    }
    OPENSSL_cleanse(power, sizeof(power));
}

void MulByDigits(const unsigned char* multiplier, size_t digits, const unsigned char* table, size_t size,
                 unsigned char* product)
{
    unsigned char sum[16] = {};
    const size_t bytes = digits / 2;
    for (size_t position = 0; position < digits; ++position) {
        // Digit position 0 is the low nibble of the last byte. Example with 16 digits over 8
        // bytes: position 1 is the high nibble of byte 7 and position 15 the high nibble of byte
        // 0.
        const unsigned char byte = multiplier[bytes - 1 - position / 2];
        const unsigned digit = position % 2 == 0 ? byte & 15 : byte >> 4;
        if (digit != 0)
            Xor(sum, table + (position * 16 + digit) * size, size);
    }
    // The product is copied out only after all digits have been read, so product may be the
    // multiplier itself.
    std::memcpy(product, sum, size);
    OPENSSL_cleanse(sum, sizeof(sum));
}

// Horner's method from the most significant bit of b: result = result × x, plus a when the bit is
// set.
void MulBits(unsigned char* a, const unsigned char* b, size_t size, unsigned char poly)
{
    unsigned char result[16] = {};
    for (size_t i = 0; i < size; ++i)
        for (int bit = 7; bit >= 0; --bit) {
            MulX(result, size, poly);
            if ((b[i] >> bit) & 1)
                Xor(result, a, size);
        }
    std::memcpy(a, result, size);
    OPENSSL_cleanse(result, sizeof(result));
}

}

void mul_x(unsigned char* element)
{
    MulX(element, 16, gf_poly);
}

void mul_x64(unsigned char* element)
{
    MulX(element, 8, gf_poly64);
}

void compile_8k_table(const unsigned char* key, unsigned char* table)
{
    BuildTable(key, 16, gf_poly, 32, table);
}

bool Gf128Tab64Init(const unsigned char* key, GfCtx* ctx)
{
    auto* full = static_cast<unsigned char*>(std::malloc(GF128_FULL_TABLE_SIZE));
    if (full == nullptr)
        return false;
    compile_8k_table(key, full);
    // A 64-bit index only has the 16 lowest digit positions.
    std::memcpy(ctx->t128, full, sizeof(ctx->t128));
    // The full 8 KB table is built and then cut down to its 16 lowest positions.
    std::memset(full, 0xFF, GF128_FULL_TABLE_SIZE);
    OPENSSL_cleanse(full, GF128_FULL_TABLE_SIZE);
    std::free(full);
    return true;
}

bool Gf64TabInit(const unsigned char* key, GfCtx* ctx)
{
    BuildTable(key, 8, gf_poly64, 16, &ctx->t64[0][0][0]);
    return true;
}

void Gf128MulBy64Tab(const unsigned char* index, unsigned char* product, const GfCtx* ctx)
{
    MulByDigits(index, 16, &ctx->t128[0][0][0], 16, product);
}

void Gf64MulTab(const unsigned char* index, unsigned char* product, const GfCtx* ctx)
{
    MulByDigits(index, 16, &ctx->t64[0][0][0], 8, product);
}

void GfMul128(unsigned char* a, const unsigned char* b)
{
    MulBits(a, b, 16, gf_poly);
}

void GfMul128Tab(unsigned char* a, const unsigned char* table)
{
    // Uses all 32 digit positions of a 16-byte multiplier and overwrites a with the product.
    MulByDigits(a, 32, table, 16, a);
}

bool GfMulSelfTest()
{
    auto* ctx = static_cast<GfCtx*>(std::malloc(sizeof(GfCtx)));
    if (ctx == nullptr)
        return false;
    bool ok = true;
    // Each key repeats one byte value and the multiplier uses its complement. The 128-bit case
    // zeroes the upper eight multiplier bytes, so a 64-bit index gives the same value the
    // reference multiplies. The loop stops at the first mismatch.
    for (int v = 0; v < 256 && ok; ++v) {
        unsigned char key[16], multiplier[16], expected[16], product[16];
        std::memset(key, v, sizeof(key));
        std::memset(multiplier, ~v & 0xFF, 8);
        std::memcpy(expected, key, 8);
        MulBits(expected, multiplier, 8, gf_poly64);
        Gf64TabInit(key, ctx);
        Gf64MulTab(multiplier, product, ctx);
        ok = std::memcmp(expected, product, 8) == 0;

        std::memset(multiplier, 0, 8);
        std::memset(multiplier + 8, ~v & 0xFF, 8);
        std::memcpy(expected, key, 16);
        GfMul128(expected, multiplier);
        ok = ok && Gf128Tab64Init(key, ctx);
        Gf128MulBy64Tab(multiplier + 8, product, ctx);
        ok = ok && std::memcmp(expected, product, 16) == 0;
    }
    OPENSSL_cleanse(ctx, sizeof(GfCtx));
    std::free(ctx);
    return ok;
}
