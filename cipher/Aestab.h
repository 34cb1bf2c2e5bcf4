#pragma once
#include <cstdint>

// Constant lookup tables of AES. Column words hold their four bytes least significant first,
// so byte r of a word is row r of the state column.
struct AesTables {
    uint8_t sbox[256];
    uint8_t inv_sbox[256];
    // Forward round: SubBytes and MixColumns of one byte in each of the four rows.
    uint32_t ft[4][256];
    // Inverse round: InvSubBytes and InvMixColumns of one byte in each of the four rows.
    uint32_t it[4][256];
    // InvMixColumns of one byte in each row, for the decryption key schedule.
    uint32_t im[4][256];
    // Round constants of the key expansion.
    uint8_t rcon[10];
};

extern const AesTables aes_tables;

// The tables are constants of the program: there is nothing to build.
int gen_tabs();
