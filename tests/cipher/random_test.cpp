/*
 * Tests the process-wide random pool. Starts with CryptApiRandInit and stops with CryptApiRandFree
 * are counted. GetBytes and PeekBytes return 0 and write nothing while the pool is stopped or the
 * hash choice is RAND_HASH_NONE, and 1 otherwise. Requests are cut to 320 bytes, and threads with
 * their own start/stop pairs share one pool. The fixture's TearDown puts the shared state back so
 * tests cannot affect each other.
 */
#include "cipher/Crypto.h"
#include "cipher/Random.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// The pool is process-wide: every test leaves it stopped and the hash choice at RIPEMD-160.
class RandomPoolTest : public ::testing::Test {
protected:
    // Calls Free until a peek reports the pool stopped, at most 16 times. This undoes any starts a
    // failed test left counted.
    void TearDown() override
    {
        RandSetHashFunction(RAND_HASH_RIPEMD160);
        unsigned char probe[1];
        for (int i = 0; i < 16 && CryptApiRandPeekBytes(probe, 1) == 1; ++i)
            CryptApiRandFree();
    }
};

TEST_F(RandomPoolTest, NothingBeforeAStart)
{
    // The fill shows that the refused calls write nothing.
    Bytes out(64, 0xAB);
    EXPECT_EQ(0, CryptApiRandGetBytes(out.data(), 64));
    EXPECT_EQ(0, CryptApiRandPeekBytes(out.data(), 64));
    EXPECT_EQ(Bytes(64, 0xAB), out);
    // A stop without a start does nothing, and a later start still works.
    CryptApiRandFree();
    ASSERT_EQ(CRYPTAPI_OK, CryptApiRandInit());
    EXPECT_EQ(1, CryptApiRandGetBytes(out.data(), 64));
    CryptApiRandFree();
    // One Free balances the one Init, so the pool is stopped again.
    EXPECT_EQ(0, CryptApiRandGetBytes(out.data(), 64));
}

TEST_F(RandomPoolTest, TwoRequestsDifferAndStartsDoNotRepeat)
{
    ASSERT_EQ(CRYPTAPI_OK, CryptApiRandInit());
    Bytes a(64), b(64);
    EXPECT_EQ(1, CryptApiRandGetBytes(a.data(), 64));
    EXPECT_EQ(1, CryptApiRandGetBytes(b.data(), 64));
    EXPECT_NE(a, b);
    CryptApiRandFree();
    // A fresh pool in the same second gives other bytes: the kernel's source is mixed in.
    ASSERT_EQ(CRYPTAPI_OK, CryptApiRandInit());
    Bytes c(64);
    EXPECT_EQ(1, CryptApiRandGetBytes(c.data(), 64));
    // c differs from a even though both pools start at nearly the same time.
    EXPECT_NE(a, c);
    CryptApiRandFree();
}

TEST_F(RandomPoolTest, RequestsAreCutTo320Bytes)
{
    ASSERT_EQ(CRYPTAPI_OK, CryptApiRandInit());
    Bytes out(400, 0);
    EXPECT_EQ(1, CryptApiRandGetBytes(out.data(), 400));
    // Only the first 320 of the 400 bytes are written, so bytes 320 to 399 stay zero.
    EXPECT_EQ(Bytes(80, 0), Bytes(out.begin() + 320, out.end()));
    EXPECT_NE(Bytes(320, 0), Bytes(out.begin(), out.begin() + 320));
    Bytes none(8, 0x11);
    // A zero or negative length still returns 1 and writes nothing.
    EXPECT_EQ(1, CryptApiRandGetBytes(none.data(), 0));
    EXPECT_EQ(1, CryptApiRandGetBytes(none.data(), -5));
    EXPECT_EQ(Bytes(8, 0x11), none);
    Bytes peek(400, 0);
    // PeekBytes has the same 320-byte cap.
    EXPECT_EQ(1, CryptApiRandPeekBytes(peek.data(), 400));
    EXPECT_EQ(Bytes(80, 0), Bytes(peek.begin() + 320, peek.end()));
    CryptApiRandFree();
}

TEST_F(RandomPoolTest, StartsAreCounted)
{
    ASSERT_EQ(CRYPTAPI_OK, CryptApiRandInit());
    ASSERT_EQ(CRYPTAPI_OK, CryptApiRandInit());
    // Two starts need two stops: after the first Free the pool still delivers, and after the
    // second it refuses.
    CryptApiRandFree();
    Bytes out(16);
    EXPECT_EQ(1, CryptApiRandGetBytes(out.data(), 16));
    CryptApiRandFree();
    EXPECT_EQ(0, CryptApiRandGetBytes(out.data(), 16));
    EXPECT_EQ(0, CryptApiRandPeekBytes(out.data(), 16));
}

TEST_F(RandomPoolTest, HashChoice)
{
    EXPECT_EQ(RAND_HASH_RIPEMD160, RandGetHashFunction());
    ASSERT_EQ(CRYPTAPI_OK, CryptApiRandInit());
    Bytes out(32, 0x22);
    // With RAND_HASH_NONE, delivery is refused although the pool is running.
    RandSetHashFunction(RAND_HASH_NONE);
    EXPECT_EQ(RAND_HASH_NONE, RandGetHashFunction());
    EXPECT_EQ(0, CryptApiRandGetBytes(out.data(), 32));
    EXPECT_EQ(Bytes(32, 0x22), out);
    // Another value turns mixing off but still delivers.
    RandSetHashFunction(7);
    EXPECT_EQ(1, CryptApiRandGetBytes(out.data(), 32));
    RandSetHashFunction(RAND_HASH_RIPEMD160);
    EXPECT_EQ(1, CryptApiRandGetBytes(out.data(), 32));
    CryptApiRandFree();
}

TEST_F(RandomPoolTest, ThreadsShareThePool)
{
    ASSERT_EQ(CRYPTAPI_OK, CryptApiRandInit());
    // Each thread writes its own buffer, which keeps the last of its 50 draws.
    std::vector<Bytes> results(8, Bytes(32));
    std::vector<std::thread> threads;
    for (auto& result : results)
        threads.emplace_back([&result] {
            // Each thread's Init/Free pair only moves the count, because the main thread's start
            // keeps the pool running throughout.
            CryptApiRandInit();
            for (int i = 0; i < 50; ++i)
                CryptApiRandGetBytes(result.data(), 32);
            CryptApiRandFree();
        });
    for (auto& t : threads)
        t.join();
    // Every result is compared with the first one only.
    for (size_t i = 1; i < results.size(); ++i)
        EXPECT_NE(results[0], results[i]);
    Bytes out(16);
    // After the threads' Frees, the main start still holds, and one more Free stops the pool.
    EXPECT_EQ(1, CryptApiRandGetBytes(out.data(), 16));
    CryptApiRandFree();
    EXPECT_EQ(0, CryptApiRandGetBytes(out.data(), 16));
}

TEST_F(RandomPoolTest, MicrosecondsRise)
{
    ASSERT_EQ(CRYPTAPI_OK, CryptApiRandInit());
    const int64_t first = sys_microseconds();
    // A 2 ms sleep guarantees that the next microsecond reading is larger.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_GT(sys_microseconds(), first);
    CryptApiRandFree();
}

} // namespace
