#include <gtest/gtest.h>

#include <chrono>

#include "platform/RateBucket.h"

TEST(RateBucket, RefillsAtItsRateUpToItsMostFromItsFirstRefill)
{
    using Clock = CRateBucket::Clock;
    const Clock::time_point start = Clock::now();
    const auto at = [start](int ms) { return start + std::chrono::milliseconds(ms); };
    struct Step {
        int atMs;
        double spend;
        double left;
    };
    // Ten a second, at most five; one bucket through the steps in turn.
    const Step steps[] = {
        {1000, 0, 5},   // full at the start, and the time before its first refill adds nothing
        {1000, 5, 0},   // spent whole
        {1100, 0, 1},   // a tenth of a second gives one
        {1100, 3, -2},  // a spend beyond what is left
        {1400, 0, 1},   // is paid back by the rate
        {900, 0, 1},    // an earlier time adds nothing
        {1500, 0, 2},   // nor does it move the refill's time back
        {9000, 0, 5},   // and a long wait fills it to its most
    };
    CRateBucket bucket(10, 5);
    EXPECT_EQ(bucket.Left(), 5);
    for (const Step& step : steps) {
        bucket.Refill(at(step.atMs));
        bucket.Spend(step.spend);
        EXPECT_NEAR(bucket.Left(), step.left, 1e-9) << step.atMs;
    }
}
