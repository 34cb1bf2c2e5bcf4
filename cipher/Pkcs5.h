#pragma once
#include <cstddef>
#include <cstdint>

// HMAC (RFC 2104) over SHA-1, RIPEMD-160 and Whirlpool, and PBKDF2 (RFC 2898) with them. A key
// longer than the hashes' 64-byte block is hashed first. Intermediate values are wiped.

// The salt and the four index bytes share a buffer of 128 bytes.
constexpr int PKCS5_MAX_SALT = 124;

// The first min(outLength, digest size) bytes of the HMAC into out.
void hmac_sha1(const unsigned char* key, int keyLength, const unsigned char* data, int dataLength,
               unsigned char* out, int outLength);
void hmac_ripemd160(const unsigned char* key, int keyLength, const unsigned char* data, int dataLength,
                    unsigned char* out);
void hmac_whirlpool(const unsigned char* key, int keyLength, const unsigned char* data, int dataLength,
                    unsigned char* out, int outLength);

// One PBKDF2 output block: the XOR of U(1) to U(iterations), U(1) the HMAC of the salt and the
// block index as four big-endian bytes. False, with nothing written, for a salt longer than
// PKCS5_MAX_SALT or a negative length.
bool derive_u_sha1(const unsigned char* pwd, int pwdLength, const unsigned char* salt, int saltLength,
                   int iterations, unsigned char* block, uint32_t blockIndex);
bool derive_u_ripemd160(const unsigned char* pwd, int pwdLength, const unsigned char* salt, int saltLength,
                        int iterations, unsigned char* block, uint32_t blockIndex);
bool derive_u_whirlpool(const unsigned char* pwd, int pwdLength, const unsigned char* salt, int saltLength,
                        int iterations, unsigned char* block, uint32_t blockIndex);

// outLength bytes of PBKDF2 into out; false, with nothing written, as for the blocks.
bool derive_key_sha1(const unsigned char* pwd, int pwdLength, const unsigned char* salt, int saltLength,
                     int iterations, unsigned char* out, int outLength);
bool derive_key_ripemd160(const unsigned char* pwd, int pwdLength, const unsigned char* salt, int saltLength,
                          int iterations, unsigned char* out, int outLength);
bool derive_key_whirlpool(const unsigned char* pwd, int pwdLength, const unsigned char* salt, int saltLength,
                          int iterations, unsigned char* out, int outLength);

// Copies count bytes; returns count.
int truncate(const unsigned char* from, unsigned char* to, int count);
// 2000 for the RIPEMD-160 and SHA-1 derivations, 1000 for Whirlpool, 0 for any other id.
int get_pkcs5_iteration_count(int32_t prf);
// The largest key material any algorithm needs in any mode (192 with this table).
int GetMaxPkcs5OutSize();
