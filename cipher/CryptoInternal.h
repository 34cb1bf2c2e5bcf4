#pragma once
#include <cstddef>
#include <cstdint>

#include "cipher/Crypto.h"

// Helpers shared by the sources of the cipher interface.

// Overwrites with 0xFF bytes, then zero bytes, in a way the compiler keeps.
void Burn(void* data, size_t size);

// Position of the cipher's schedule inside a context's schedule areas.
size_t ScheduleOffset(int32_t ea, int32_t cipher);

// Keys a context from 256 bytes of key material laid out as a raw key block (IV seed, then the
// keys; XTS: the keys, then the secondary keys) and sets up its mode: CRYPTAPI_OK,
// CRYPTAPI_OK_WEAK_KEY, CRYPTAPI_ERR_UNSUPPORTED or CRYPTAPI_ERR_MODE_INIT.
int32_t KeyContext(CRYPTO_INFO_t* ci, int32_t ea, int32_t mode, const unsigned char* material);
