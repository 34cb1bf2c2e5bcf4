#pragma once
#include <openssl/blowfish.h>

// Blowfish blocks on OpenSSL's key schedule (BF_set_key). encrypt 1 encrypts, 0 decrypts;
// in and out may be the same.

// The block's halves read and written as little-endian 32-bit numbers: standard Blowfish on the
// block with bytes 0 to 3 and 4 to 7 each reversed, reversed again on the way out.
void BF_ecb_le_encrypt(const unsigned char* in, unsigned char* out, const BF_KEY* schedule, int encrypt);
// Standard Blowfish: the halves read and written big-endian.
void BF_CRYPT_API_ecb_encrypt(const unsigned char* in, unsigned char* out, const BF_KEY* schedule, int encrypt);
const char* BF_CRYPT_API_options();
