/*
 * Times AES-256 encryption of a 1 MiB buffer in 512-byte units, in CBC and XTS, through the
 * library's CryptApi calls and through OpenSSL's EVP interface, reporting bytes per second. Both
 * sides use the same derived key block and the same pseudo-random data. The library context is
 * opened before the timed loop and closed after it. The OpenSSL context is keyed once and given a
 * new IV for each unit inside the loop.
 */
#include "cipher/Crypto.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdint>
#include <vector>

namespace {

// One pass covers kSize / kUnit = 2048 units.
constexpr size_t kSize = 1u << 20;
constexpr int kUnit = 512;

// A linear congruential generator keeps the top byte of each state. Its seed is fixed, so every
// call yields the same bytes.
std::vector<unsigned char> Buffer()
{
    std::vector<unsigned char> data(kSize);
    uint32_t x = 0x9E3779B9u;
    for (auto& b : data) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<unsigned char>(x >> 24);
    }
    return data;
}

std::vector<unsigned char> KeyBlock()
{
    // Byte i is (i * 31 + 7) truncated to 8 bits. For example, byte 9 is 286, which becomes 30.
    std::vector<unsigned char> block(KEY_BLOCK_SIZE);
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<unsigned char>(i * 31 + 7);
    return block;
}

// The library's buffer encryption: AES-256 in one of its modes, 512-byte units.
void LibraryMode(benchmark::State& state, int32_t mode)
{
    std::vector<unsigned char> block = KeyBlock();
    CRYPTAPI_GUID id = GUID_ENCRYPTION_AES256;
    CRYPTO_INFO_t* context = nullptr;
    // If the open fails, the run is skipped with an error and no bytes are reported.
    if (CryptApiOpen(&id, nullptr, &mode, nullptr, 0, block.data(), &context) != CRYPTAPI_OK) {
        state.SkipWithError("the context did not open");
        return;
    }
    std::vector<unsigned char> data = Buffer();
    for (auto _ : state) {
        // Encryption is in place, so each iteration encrypts the previous iteration's output.
        CryptApiEncryptBuffer(data.data(), kSize, kUnit, 0, CRYPTAPI_FLAG_UNIT_IV, context);
        benchmark::DoNotOptimize(data.data());
    }
    CryptApiClose(context);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kSize);
}

void BM_LibraryAes256Cbc(benchmark::State& state)
{
    LibraryMode(state, CRYPTAPI_MODE_CBC);
}

void BM_LibraryAes256Xts(benchmark::State& state)
{
    LibraryMode(state, CRYPTAPI_MODE_XTS);
}

// OpenSSL on the same buffer and unit size: a fresh IV (CBC) or tweak (XTS) per unit.
void OpenSsl(benchmark::State& state, const EVP_CIPHER* cipher)
{
    const std::vector<unsigned char> block = KeyBlock();
    std::vector<unsigned char> data = Buffer();
    std::vector<unsigned char> out(kSize + 32);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // The key and cipher are set once here, with no IV yet.
    EVP_EncryptInit_ex(ctx, cipher, nullptr, block.data(), nullptr);
    // With padding off, each 512-byte update writes exactly 512 bytes into out at pos.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    for (auto _ : state) {
        for (size_t pos = 0; pos < kSize; pos += kUnit) {
            unsigned char iv[16] = {};
            // The unit number goes little-endian into the first 8 IV bytes, and the rest stay
            // zero. For example, pos 1536 gives unit 3, so iv[0] is 3.
            const uint64_t unit = pos / kUnit;
            for (int i = 0; i < 8; ++i)
                iv[i] = static_cast<unsigned char>(unit >> (8 * i));
            int length = 0;
            // Passing only an IV keeps the cipher and key and restarts the chaining for this unit.
            EVP_EncryptInit_ex(ctx, nullptr, nullptr, nullptr, iv);
            EVP_EncryptUpdate(ctx, out.data() + pos, &length, data.data() + pos, kUnit);
        }
        benchmark::DoNotOptimize(out.data());
    }
    EVP_CIPHER_CTX_free(ctx);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kSize);
}

void BM_OpenSslAes256Cbc(benchmark::State& state)
{
    OpenSsl(state, EVP_aes_256_cbc());
}

void BM_OpenSslAes256Xts(benchmark::State& state)
{
    OpenSsl(state, EVP_aes_256_xts());
}

}  // namespace

BENCHMARK(BM_LibraryAes256Cbc)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibraryAes256Xts)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenSslAes256Cbc)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenSslAes256Xts)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
