#pragma once

#include <cstddef>
#include <cstdint>

// Compression routines behind sha256_update: each compresses `blocks`
// consecutive 64-byte blocks into the eight chaining words.

extern const uint32_t sha256_round_constants[64];

void sha256_compress_portable(uint32_t state[8], const uint8_t* data, size_t blocks);

#if defined(__x86_64__) || defined(__i386__)
#define KR_SHA256_SHANI 1

// True when the CPU has the SHA extensions and the SSE4.1 they are used with.
bool sha256_cpu_has_shani();

// Only to be called when sha256_cpu_has_shani() is true.
void sha256_compress_shani(uint32_t state[8], const uint8_t* data, size_t blocks);
#endif
