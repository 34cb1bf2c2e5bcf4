#include <gtest/gtest.h>

#include <chrono>

#include "server/DiscoveryAnswerBudget.h"

namespace {

using Clock = CDiscoveryAnswerBudget::Clock;

Clock::time_point At(Clock::time_point start, double seconds)
{
    return start + std::chrono::microseconds(static_cast<long long>(seconds * 1e6));
}

} // namespace

TEST(DiscoveryAnswerBudget, AFewAnswersASecondToAnAddressAndABoundInAll)
{
    struct Step {
        double atSeconds;
        uint32_t firstAddress;
        int addresses;
        int requestsEach;
        int answered;
    };
    // One budget through the steps in turn.
    const Step steps[] = {
        {0, 1, 1, 100, 4},      // one address's flood: its few at once,
        {0, 2, 1, 1, 1},        // and another address is answered beside it
        {0.5, 1, 1, 100, 2},    // half a second refills half of them
        {2, 1, 1, 100, 4},      // and a second the whole share
        {10, 100, 200, 1, 50},  // many addresses at once: the bound in all
        {10.1, 300, 20, 1, 5},  // which refills by fifty a second
        {20, 2, 1, 1, 1},       // an address that waited is answered again
    };
    CDiscoveryAnswerBudget budget;
    const Clock::time_point start = Clock::now();
    for (const Step& step : steps) {
        int answered = 0;
        for (int a = 0; a < step.addresses; ++a)
            for (int i = 0; i < step.requestsEach; ++i)
                answered += budget.Take(step.firstAddress + a, At(start, step.atSeconds)) ? 1 : 0;
        EXPECT_EQ(answered, step.answered) << step.atSeconds << " s";
    }
}

TEST(DiscoveryAnswerBudget, HoldsABoundedTableOfAddresses)
{
    CDiscoveryAnswerBudget budget;
    const Clock::time_point start = Clock::now();
    // Two thousand addresses, one after the other at forty a second, each answered.
    int answered = 0;
    for (int i = 0; i < 2000; ++i)
        answered += budget.Take(1000 + i, At(start, i * 0.025)) ? 1 : 0;
    EXPECT_EQ(answered, 2000);
    EXPECT_LE(budget.Addresses(), CDiscoveryAnswerBudget::nMostAddresses);

    // A flood from ever new addresses, forged as UDP allows, many times over: the table stays
    // bounded and the answers keep to the bound in all.
    answered = 0;
    for (int round = 0; round < 300; ++round) {
        for (int i = 0; i < 1000; ++i)
            answered += budget.Take(100000 + round * 1000 + i, At(start, 100 + round * 0.1)) ? 1 : 0;
        EXPECT_LE(budget.Addresses(), CDiscoveryAnswerBudget::nMostAddresses);
    }
    EXPECT_LE(answered, 50 + 50 * 30);
}
