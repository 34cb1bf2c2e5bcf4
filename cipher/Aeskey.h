#pragma once
#include "cipher/Aescrypt.h"

// Key schedules from a key of 16, 24 or 32 bytes; keyLength counts bytes (16, 24, 32) or
// bits (128, 192, 256). 0 when built, 1 for any other length (nothing written).
int aes_encrypt_key(const unsigned char* key, int keyLength, aes_encrypt_ctx* cx);
int aes_decrypt_key(const unsigned char* key, int keyLength, aes_decrypt_ctx* cx);

int aes_encrypt_key128(const unsigned char* key, aes_encrypt_ctx* cx);
int aes_encrypt_key192(const unsigned char* key, aes_encrypt_ctx* cx);
int aes_encrypt_key256(const unsigned char* key, aes_encrypt_ctx* cx);
int aes_decrypt_key128(const unsigned char* key, aes_decrypt_ctx* cx);
int aes_decrypt_key192(const unsigned char* key, aes_decrypt_ctx* cx);
int aes_decrypt_key256(const unsigned char* key, aes_decrypt_ctx* cx);
