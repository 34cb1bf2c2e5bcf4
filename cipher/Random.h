#pragma once
#include <cstdint>

// The process-wide random pool of 320 bytes, stirred with RIPEMD-160 and fed from the thread
// id, a microsecond clock, a pseudo-random sequence and the kernel's random source (getrandom)
// at start and at every take. Reference-counted: CryptApiRandInit starts it, CryptApiRandFree
// stops it. Every public call takes the pool's lock (a plain mutex, never held across calls).

constexpr int32_t RANDOM_POOL_SIZE = 320;
constexpr int32_t RAND_HASH_NONE = 0;
constexpr int32_t RAND_HASH_RIPEMD160 = 1;

// 0, or CRYPTAPI_ERR_NO_MEMORY (the pool stays stopped).
int32_t CryptApiRandInit();
// Matches one successful CryptApiRandInit; the last one wipes and frees the pool. Without a
// matching start it does nothing.
void CryptApiRandFree();
// Fills min(length, 320) bytes: 1, or 0 with nothing written when the pool is stopped, the hash
// choice is RAND_HASH_NONE or the kernel's random source fails. The third argument is unused.
int32_t CryptApiRandGetBytes(unsigned char* destination, int32_t length, int32_t unused = 1);
// Copies min(length, 320) bytes from the start of the pool: 1, or 0 when the pool is stopped.
int32_t CryptApiRandPeekBytes(unsigned char* destination, int32_t length);

// The mixing hash: RAND_HASH_RIPEMD160 mixes; any other value turns mixing off, and
// RAND_HASH_NONE also makes every request fail. Read and written atomically, without the lock.
void RandSetHashFunction(int32_t hash);
int32_t RandGetHashFunction();

// These expect the pool's lock held and the pool started.
// 1, or 0 when mixing is off.
int32_t Randmix();
void RandAddBuf(const unsigned char* bytes, int32_t count);
void RandAddInt(uint32_t value);
void FastPoll();
// Microseconds since the first call.
int64_t sys_microseconds();
