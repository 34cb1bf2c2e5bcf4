#pragma once
#include <cstddef>
#include <cstdint>

// Multiplication in GF(2^128) and GF(2^64) for LRW. An element is held big-endian: the most
// significant bit of byte 0 is the highest coefficient. The fields are reduced by
// x^128 + x^7 + x^2 + x + 1 and x^64 + x^4 + x^3 + x + 1.

// The products of one key with every digit value at every position of a 64-bit multiplier, for
// 16-byte elements and then for 8-byte ones; digit 0 is the least significant four bits.
struct GfCtx {
    unsigned char t128[16][16][16];
    unsigned char t64[16][16][8];
};

// The full table of a 128-bit key: its products with every digit value at all 32 positions.
constexpr size_t GF128_FULL_TABLE_SIZE = 32 * 16 * 16;

constexpr unsigned char gf_poly = 0x87;
constexpr unsigned char gf_poly64 = 0x1B;

// Build the LRW tables from a 16- or 8-byte key; false when the temporary table cannot be
// allocated. The temporary table and the copies of the key are wiped.
bool Gf128Tab64Init(const unsigned char* key, GfCtx* ctx);
bool Gf64TabInit(const unsigned char* key, GfCtx* ctx);

// product = key × index, index being the 8 big-endian bytes of a 64-bit number.
void Gf128MulBy64Tab(const unsigned char* index, unsigned char* product, const GfCtx* ctx);
void Gf64MulTab(const unsigned char* index, unsigned char* product, const GfCtx* ctx);

// Multiplication by x of an element of 16 or 8 bytes, in place.
void mul_x(unsigned char* element);
void mul_x64(unsigned char* element);
void compile_8k_table(const unsigned char* key, unsigned char* table);
// a := a × b, bit by bit, without tables.
void GfMul128(unsigned char* a, const unsigned char* b);
// a := a × key with the full table of the key.
void GfMul128Tab(unsigned char* a, const unsigned char* table);
// The table multiplication against the bit-by-bit one for 256 keys in each field.
bool GfMulSelfTest();
