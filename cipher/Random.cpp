/*
 * Keeps one shared 320-byte pool that callers start and stop by reference count and draw random
 * bytes from. Input enters through RandAddBuf, which adds bytes into the pool at a moving write
 * index and stirs the whole pool with RIPEMD-160 through Randmix. FastPoll feeds in the thread id,
 * the clock and 80 pseudo-random words, and AddKernelBytes feeds in getrandom output.
 * CryptApiRandGetBytes polls, reads the pool at a separate read index, inverts the pool, polls
 * again and XORs a second read into the output. The helpers expect the caller to hold
 * critRandProt.
 */
#include "cipher/Random.h"

#include "cipher/Crypto.h"
#include "cipher/Endian.h"
#include "cipher/Rmd160.h"

#include <openssl/crypto.h>

#include <sys/random.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

namespace {

// Serialises start, stop, reads and peeks; the helpers below take no lock themselves.
std::mutex critRandProt;
// Null while the pool is stopped; allocated zeroed by the first CryptApiRandInit and freed by the
// last CryptApiRandFree.
unsigned char* pRandPool = nullptr;
// How many successful starts have not yet been matched by a stop.
int32_t RandInitCount = 0;
// Where RandAddBuf adds its next byte, from 0 to 320.
int32_t nRandIndex = 0;
// Where TakeBytes reads next; it persists across requests and wraps at 320.
int32_t randPoolReadIndex = 0;
std::atomic<int32_t> HashFunction{RAND_HASH_RIPEMD160};
// nrand48 state, seeded from the clock at the first start.
unsigned short state[3];
// Seconds value of the first sys_microseconds call; later results count from it.
int64_t secbase = 0;
bool secbaseSet = false;

constexpr size_t kKernelBytes = 32;

// Adds bytes from the kernel's random source; false when it delivers fewer than asked.
bool AddKernelBytes()
{
    unsigned char bytes[kKernelBytes];
    size_t got = 0;
    // Short reads advance got and are retried, and failed calls (n <= 0) are skipped, for at most
    // 8 attempts in all.
    for (int attempt = 0; attempt < 8 && got < sizeof(bytes); ++attempt) {
        const ssize_t n = getrandom(bytes + got, sizeof(bytes) - got, 0);
        if (n > 0)
            got += static_cast<size_t>(n);
    }
    // Whatever did arrive is still added, even when the call then reports failure.
    RandAddBuf(bytes, static_cast<int32_t>(got));
    OPENSSL_cleanse(bytes, sizeof(bytes));
    return got == sizeof(bytes);
}

// n pool bytes from the read index, wrapping; XORed into destination or copied.
void TakeBytes(unsigned char* destination, int32_t n, bool xorInto)
{
    for (int32_t i = 0; i < n; ++i) {
        const unsigned char b = pRandPool[randPoolReadIndex];
        destination[i] = xorInto ? destination[i] ^ b : b;
        // The read index wraps, so index 319 is followed by 0.
        randPoolReadIndex = (randPoolReadIndex + 1) % RANDOM_POOL_SIZE;
    }
}

}

int64_t sys_microseconds()
{
    timeval now{};
    gettimeofday(&now, nullptr);
    if (!secbaseSet) {
        secbase = now.tv_sec;
        secbaseSet = true;
        return now.tv_usec;
    }
    // Example: base 1000 s, now 1002 s and 250 µs gives 2000250.
    return (static_cast<int64_t>(now.tv_sec) - secbase) * 1000000 + now.tv_usec;
}

int32_t Randmix()
{
    if (HashFunction.load() != RAND_HASH_RIPEMD160)
        return 0;
    unsigned char digest[RIPEMD160_DIGEST_SIZE];
    RMD160_CTX ctx;
    // 320 / 20 gives 16 slices; each digest covers the whole pool, including slices already
    // changed, so each slice gets a different digest.
    for (int32_t slice = 0; slice < RANDOM_POOL_SIZE; slice += RIPEMD160_DIGEST_SIZE) {
        RMD160Init(&ctx);
        RMD160Update(&ctx, pRandPool, RANDOM_POOL_SIZE);
        RMD160Final(digest, &ctx);
        for (size_t i = 0; i < sizeof(digest); ++i)
            pRandPool[slice + i] ^= digest[i];
    }
    OPENSSL_cleanse(digest, sizeof(digest));
    OPENSSL_cleanse(&ctx, sizeof(ctx));
    return 1;
}

void RandAddBuf(const unsigned char* bytes, int32_t count)
{
    for (int32_t i = 0; i < count; ++i) {
        // A full pool sends the byte to position 0, mixes, and carries on at index 1.
        if (nRandIndex == RANDOM_POOL_SIZE) {
            nRandIndex = 0;
            pRandPool[0] = static_cast<unsigned char>(pRandPool[0] + bytes[i]);
            Randmix();
            nRandIndex = 1;
            continue;
        }
        pRandPool[nRandIndex] = static_cast<unsigned char>(pRandPool[nRandIndex] + bytes[i]);
        // Mixes after the bytes added at indices 0, 8, 16, and so on.
        if (nRandIndex % 8 == 0)
            Randmix();
        ++nRandIndex;
    }
}

void RandAddInt(uint32_t value)
{
    unsigned char bytes[4];
    LE32Store(value, bytes);
    RandAddBuf(bytes, 4);
}

void FastPoll()
{
    // The write index is restored at the end, so polling stirs the pool without moving where the
    // next RandAddBuf writes.
    const int32_t index = nRandIndex;
    unsigned char bytes[8] = {};
    // Only the low four bytes hold the thread id; the high four stay zero.
    LE32Store(static_cast<uint32_t>(syscall(SYS_gettid)), bytes);
    RandAddBuf(bytes, 8);
    LE64Store(static_cast<uint64_t>(sys_microseconds()), bytes);
    RandAddBuf(bytes, 8);
    // 80 four-byte words give 320 bytes, one pool's length.
    for (int i = 0; i < 80; ++i)
        RandAddInt(static_cast<uint32_t>(nrand48(state)));
    Randmix();
    nRandIndex = index;
    OPENSSL_cleanse(bytes, sizeof(bytes));
}

int32_t CryptApiRandInit()
{
    std::lock_guard<std::mutex> lock(critRandProt);
    if (RandInitCount == 0) {
        pRandPool = static_cast<unsigned char*>(std::calloc(1, RANDOM_POOL_SIZE));
        if (pRandPool == nullptr)
            return CRYPTAPI_ERR_NO_MEMORY;
        const int64_t now = static_cast<int64_t>(std::time(nullptr));
        const auto low = static_cast<uint32_t>(now);
        state[0] = static_cast<unsigned short>(low);
        state[1] = static_cast<unsigned short>(low >> 16);
        // The third state word is 0xFFFF when bit 31 of the time's low 32 bits is set, and 0
        // otherwise.
        state[2] = static_cast<unsigned short>(static_cast<int32_t>(low) < 0 ? 0xFFFF : 0);
        // Any failure is ignored here; CryptApiRandGetBytes checks the kernel source on every
        // request.
        AddKernelBytes();
    }
    ++RandInitCount;
    return CRYPTAPI_OK;
}

void CryptApiRandFree()
{
    std::lock_guard<std::mutex> lock(critRandProt);
    if (RandInitCount == 0)
        return;
    if (--RandInitCount == 0) {
        // Filled with 0xFF and then cleansed before the memory is freed.
        std::memset(pRandPool, 0xFF, RANDOM_POOL_SIZE);
        OPENSSL_cleanse(pRandPool, RANDOM_POOL_SIZE);
        std::free(pRandPool);
        pRandPool = nullptr;
        nRandIndex = 0;
    }
}

int32_t CryptApiRandGetBytes(unsigned char* destination, int32_t length, int32_t)
{
    // Checked before taking the lock, because HashFunction is atomic.
    if (HashFunction.load() == RAND_HASH_NONE)
        return 0;
    std::lock_guard<std::mutex> lock(critRandProt);
    if (RandInitCount == 0 || destination == nullptr)
        return 0;
    FastPoll();
    // Bytes nobody can predict, so that salts and keys are not the clock's and the thread's.
    if (!AddKernelBytes())
        return 0;
    // Clamped to the range 0 to 320: for example, length 500 gives 320 and -3 gives 0.
    const int32_t n = length <= 0 ? 0 : (length < RANDOM_POOL_SIZE ? length : RANDOM_POOL_SIZE);
    TakeBytes(destination, n, false);
    // Inverting every pool byte between the two reads means the second read comes from a changed
    // pool.
    for (int32_t i = 0; i < RANDOM_POOL_SIZE; ++i)
        pRandPool[i] = static_cast<unsigned char>(~pRandPool[i]);
    FastPoll();
    // The output is the first read XORed with a second read taken at the advanced read index after
    // a fresh poll.
    TakeBytes(destination, n, true);
    return 1;
}

int32_t CryptApiRandPeekBytes(unsigned char* destination, int32_t length)
{
    std::lock_guard<std::mutex> lock(critRandProt);
    if (RandInitCount == 0 || destination == nullptr)
        return 0;
    const int32_t n = length <= 0 ? 0 : (length < RANDOM_POOL_SIZE ? length : RANDOM_POOL_SIZE);
    // Reads from the start of the pool, not at the read index, and leaves both indices alone.
    std::memcpy(destination, pRandPool, static_cast<size_t>(n));
    return 1;
}

void RandSetHashFunction(int32_t hash)
{
    HashFunction.store(hash);
}

int32_t RandGetHashFunction()
{
    return HashFunction.load();
}
