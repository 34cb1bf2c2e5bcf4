/*
 * Times SHA-256 over one shared 64 MiB pseudo-random buffer using the library's default engine,
 * its portable engine and OpenSSL's EVP digest. The buffer is built lazily on first use and reused
 * by every benchmark.
 */
#include "platform/sha256.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdint>
#include <vector>

namespace {

constexpr size_t kSize = 64u << 20;

const std::vector<uint8_t>& Data()
{
    // The static is initialised once, so generation cost stays outside every timed loop.
    static const std::vector<uint8_t> data = [] {
        std::vector<uint8_t> d(kSize);
        uint32_t x = 0x12345678;
        for (auto& b : d) {
            x = x * 1664525u + 1013904223u;
            b = static_cast<uint8_t>(x >> 24);
        }
        return d;
    }();
    return data;
}

void HashWith(benchmark::State& state, Sha256Engine engine)
{
    // A false return means the engine is unavailable, and the run is skipped.
    if (!sha256_select_engine(engine)) {
        state.SkipWithError("CPU lacks this engine");
        return;
    }
    const auto& data = Data();
    uint8_t digest[32];
    for (auto _ : state) {
        sha256_context ctx;
        sha256_starts(&ctx);
        // The uint32_t length holds 64 MiB, so the whole buffer goes in one update.
        sha256_update(&ctx, data.data(), static_cast<uint32_t>(data.size()));
        sha256_finish(&ctx, digest);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kSize);
    // The Auto engine is restored so that later benchmarks run on the default.
    sha256_select_engine(Sha256Engine::Auto);
}

void BM_Sha256Default(benchmark::State& state)
{
    HashWith(state, Sha256Engine::Auto);
}

void BM_Sha256Portable(benchmark::State& state)
{
    HashWith(state, Sha256Engine::Portable);
}

void BM_OpenSslSha256(benchmark::State& state)
{
    const auto& data = Data();
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    for (auto _ : state) {
        // The one context is reinitialised on each iteration.
        EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
        EVP_DigestUpdate(ctx, data.data(), data.size());
        EVP_DigestFinal_ex(ctx, digest, &length);
        benchmark::DoNotOptimize(digest);
    }
    EVP_MD_CTX_free(ctx);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kSize);
}

}  // namespace

BENCHMARK(BM_Sha256Default)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sha256Portable)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenSslSha256)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
