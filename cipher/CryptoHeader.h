#pragma once
#include <cstdint>

#include "cipher/Crypto.h"

// The password-protected key header of CryptApiOpen: 64 bytes of salt, then, encrypted under a
// key derived from the password and the salt, a check value (CRC-32 of the master-key area), the
// magic 0x54525545, the fields 1 and 256, four zero bytes, the 256-byte master-key area and the
// caller's bytes 336 to 511. The header key is PBKDF2 with HMAC over RIPEMD-160, SHA-1 or
// Whirlpool; both functions may take seconds (thousands of iterations).

// Tries every derivation, algorithm and listed mode in table order; on acceptance writes the
// decrypted header over block, names what was found and keys ci from the master key material.
// CRYPTAPI_ERR_WRONG_PASSWORD (block unchanged), CRYPTAPI_ERR_KEY_AREA_TOO_LONG, or the result
// of keying the context.
int32_t OpenKeyHeader(CRYPTO_INFO_t* ci, const unsigned char* pwd, int32_t pwdLength, unsigned char* block,
                      CRYPTAPI_GUID* algorithmId, CRYPTAPI_GUID* prfId, int32_t* mode);

// Creates a header for the algorithm, mode and derivation in block (an all-zero salt is drawn
// from the random pool, any other kept) and keys ci from fresh master key material.
// CRYPTAPI_ERR_UNSUPPORTED for an unknown derivation, CRYPTAPI_ERR_RANDOM when the pool delivers
// nothing, CRYPTAPI_ERR_PARAMETER when the caller's salt gives a weak-looking header key, or the
// result of keying the context.
int32_t CreateKeyHeader(CRYPTO_INFO_t* ci, int32_t ea, int32_t mode, const CRYPTAPI_GUID* prfId,
                        const unsigned char* pwd, int32_t pwdLength, unsigned char* block);
