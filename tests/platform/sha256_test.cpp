/*
 * Checks the SHA-256 routines against published digests for each engine and many ways of cutting
 * the input, checks two properties of the context directly, and compares the engines with each
 * other. Digest drives starts, update and finish as a caller would. The engine fixture selects an
 * engine before each test and returns to Auto after it. A test whose engine the CPU lacks is
 * skipped.
 */
#include "platform/sha256.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

namespace {

struct Vector
{
    const char* name;
    std::string message;
    const char* digest;
};

// FIPS 180-2 examples and the million-'a' message.
const std::vector<Vector>& Vectors()
{
    static const std::vector<Vector> vectors = {
        {"Empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"Abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"TwoBlock", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"MillionA", std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    return vectors;
}

// Writes the 32 digest bytes as 64 lowercase hex digits; byte has room for two digits and the
// terminating zero.
std::string Hex(const uint8_t digest[32])
{
    std::string out;
    char byte[3];
    for (int i = 0; i < 32; ++i) {
        std::snprintf(byte, sizeof byte, "%02x", digest[i]);
        out += byte;
    }
    return out;
}

// Feeds the message in pieces of `piece` bytes (0: all at once), with an
// empty update before every piece and one after the last.
std::string Digest(const std::string& message, size_t piece)
{
    const uint8_t* data = reinterpret_cast<const uint8_t*>(message.data());
    // A piece of 0 becomes one step covering the whole message, and the max keeps the step above
    // zero for the empty message.
    const size_t step = piece == 0 ? std::max<size_t>(message.size(), 1) : piece;
    sha256_context ctx;
    sha256_starts(&ctx);
    for (size_t at = 0; at < message.size(); at += step) {
        sha256_update(&ctx, data + at, 0);
        // The last piece is trimmed: "abc" in pieces of 2 gives updates of 2 and 1 bytes.
        sha256_update(&ctx, data + at, static_cast<uint32_t>(std::min(step, message.size() - at)));
    }
    sha256_update(&ctx, nullptr, 0);
    uint8_t digest[32];
    sha256_finish(&ctx, digest);
    return Hex(digest);
}

const char* EngineName(Sha256Engine engine)
{
    switch (engine) {
    case Sha256Engine::Auto: return "Auto";
    case Sha256Engine::Portable: return "Portable";
    case Sha256Engine::ShaNi: return "ShaNi";
    }
    // Reached only for values outside the three named enumerators.
    return "Unknown";
}

class Sha256EngineTest : public ::testing::Test
{
protected:
    void UseEngine(Sha256Engine engine)
    {
        // GTEST_SKIP only returns from this helper, so each caller checks IsSkipped and returns
        // itself.
        if (!sha256_select_engine(engine))
            GTEST_SKIP() << "CPU lacks the " << EngineName(engine) << " engine";
    }
    // Restores automatic selection so the next test does not inherit a forced engine.
    void TearDown() override { sha256_select_engine(Sha256Engine::Auto); }
};

using Case = std::tuple<Sha256Engine, size_t, size_t>;  // engine, vector index, piece size

class Sha256VectorTest : public Sha256EngineTest, public ::testing::WithParamInterface<Case>
{
};

TEST_P(Sha256VectorTest, DigestMatchesPublishedValue)
{
    UseEngine(std::get<0>(GetParam()));
    if (IsSkipped())
        return;
    const Vector& v = Vectors()[std::get<1>(GetParam())];
    EXPECT_EQ(Digest(v.message, std::get<2>(GetParam())), v.digest);
}

std::string CaseName(const ::testing::TestParamInfo<Case>& info)
{
    const Sha256Engine engine = std::get<0>(info.param);
    const size_t piece = std::get<2>(info.param);
    return std::string(EngineName(engine)) + "_" + Vectors()[std::get<1>(info.param)].name + "_"
           + (piece == 0 ? std::string("Whole") : "Pieces" + std::to_string(piece));
}

// Two engines, four vectors and five piece sizes give 40 cases, named for example
// ShaNi_Abc_Pieces63; 63, 64 and 65 sit around the 64-byte block size.
INSTANTIATE_TEST_SUITE_P(
    AllEngines, Sha256VectorTest,
    ::testing::Combine(::testing::Values(Sha256Engine::Portable, Sha256Engine::ShaNi),
                       ::testing::Values(size_t{0}, size_t{1}, size_t{2}, size_t{3}),
                       ::testing::Values(size_t{0}, size_t{1}, size_t{63}, size_t{64}, size_t{65})),
    CaseName);

class Sha256ContextTest : public Sha256EngineTest, public ::testing::WithParamInterface<Sha256Engine>
{
};

TEST_P(Sha256ContextTest, EmptyUpdateLeavesContextUntouched)
{
    UseEngine(GetParam());
    if (IsSkipped())
        return;
    // 100 bytes leave a partial block buffered, so the empty update below runs while data is
    // pending.
    const uint8_t data[100] = {1, 2, 3};
    sha256_context ctx;
    sha256_starts(&ctx);
    sha256_update(&ctx, data, sizeof data);
    sha256_context before;
    std::memcpy(&before, &ctx, sizeof ctx);
    sha256_update(&ctx, data, 0);
    EXPECT_EQ(std::memcmp(&before, &ctx, sizeof ctx), 0);
}

// The byte count is two words; the carry out of the low word must reach the high one
// and the length in the padding.
TEST_P(Sha256ContextTest, ByteCountCarriesIntoHighWord)
{
    UseEngine(GetParam());
    if (IsSkipped())
        return;
    const uint8_t block[64] = {};
    sha256_context ctx;
    sha256_starts(&ctx);
    // 0xFFFFFFC0 is 2^32 - 64, so one more 64-byte block wraps the low word to 0 and must carry 1
    // into total[1].
    ctx.total[0] = 0xFFFFFFC0u;
    sha256_update(&ctx, block, 64);
    EXPECT_EQ(ctx.total[0], 0u);
    EXPECT_EQ(ctx.total[1], 1u);

    // Finishing a copy leaves ctx as it was; the copy's buffer then holds the final block, with
    // the length in its last 8 bytes.
    sha256_context padded = ctx;
    uint8_t digest[32];
    sha256_finish(&padded, digest);
    // The length block holds 2^32 bytes as bits, big-endian: 00 00 00 08 00 00 00 00.
    const uint8_t expected_length[8] = {0, 0, 0, 8, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(padded.buffer + 56, expected_length, 8), 0);
}

INSTANTIATE_TEST_SUITE_P(AllEngines, Sha256ContextTest,
                         ::testing::Values(Sha256Engine::Portable, Sha256Engine::ShaNi),
                         [](const ::testing::TestParamInfo<Sha256Engine>& info) {
                             return std::string(EngineName(info.param));
                         });

// Runs of whole blocks taken straight from the input, from every offset into the
// buffer, must agree between the engines.
TEST_F(Sha256EngineTest, EnginesAgreeOnEveryLengthAndCut)
{
    UseEngine(Sha256Engine::ShaNi);
    if (IsSkipped())
        return;
    // The fill i*131+7, kept to its low byte, changes along the message, so a block taken from the
    // wrong place alters the digest.
    std::string message(640, '\0');
    for (size_t i = 0; i < message.size(); ++i)
        message[i] = static_cast<char>(i * 131 + 7);

    // Lengths run 0, 13, ..., 637, and each is hashed whole and in pieces of 7, 64 and 200 bytes
    // by both engines.
    for (size_t length = 0; length <= message.size(); length += 13) {
        const std::string part = message.substr(0, length);
        for (size_t piece : {size_t{0}, size_t{7}, size_t{64}, size_t{200}}) {
            sha256_select_engine(Sha256Engine::Portable);
            const std::string portable = Digest(part, piece);
            sha256_select_engine(Sha256Engine::ShaNi);
            EXPECT_EQ(Digest(part, piece), portable) << "length " << length << " piece " << piece;
        }
    }
}

}  // namespace
