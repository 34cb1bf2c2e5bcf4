#pragma once

#include <cstdint>

// SHA-256 (FIPS 180-2), absorbed in pieces of any size.
struct sha256_context
{
    uint32_t total[2];   // bytes absorbed so far, low word first
    uint32_t state[8];   // chaining words
    uint8_t buffer[64];  // the part of the current block absorbed so far
};

void sha256_starts(sha256_context* ctx);
void sha256_update(sha256_context* ctx, const uint8_t* input, uint32_t length);
void sha256_finish(sha256_context* ctx, uint8_t digest[32]);
void sha256_process(sha256_context* ctx, const uint8_t data[64]);

// The compression routine behind the calls above. Auto takes SHA-NI when the
// CPU has it and the portable code otherwise. Choosing one is meant for tests
// and benchmarks; it applies process-wide.
enum class Sha256Engine
{
    Auto,
    Portable,
    ShaNi,
};

// Answers false, and changes nothing, when the CPU lacks the engine asked for.
bool sha256_select_engine(Sha256Engine engine);
