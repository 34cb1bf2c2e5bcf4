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

TEST(DiscoveryAnswerBudget, AFewAnswersASecondToAnAddressAShareOfItsOwnAndABoundInAllBeyondIt)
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
        {0, 1, 1, 100, 4},         // one address's flood: its few at once,
        {0, 2, 1, 1, 1},           // and another address is answered beside it
        {0.5, 1, 1, 100, 2},       // half a second refills half of them
        {2, 1, 1, 100, 4},         // and a second the whole share
        {10, 100, 200, 1, 200},    // many addresses asking once: each from its own share
        {10.1, 300, 20, 1, 20},    // and more of them
        {10.2, 100, 200, 4, 250},  // asking more often: one from each share, then the bound in all
        {10.3, 100, 200, 4, 5},    // which refills by fifty a second
        {20, 2, 1, 1, 1},          // an address that waited is answered again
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

TEST(DiscoveryAnswerBudget, APhoneIsAnsweredEveryTimeWhateverManyAddressesAskAtTheirOwnBound)
{
    struct Case {
        int addresses;
        int asksPerSecondEach;
        double phoneEverySeconds;
    };
    const Case cases[] = {{16, 4, 1}, {64, 4, 1}, {64, 40, 1}, {1000, 4, 2}, {1000, 4, 1.5}};
    const int seconds = 20;
    for (const Case& c : cases) {
        CDiscoveryAnswerBudget budget;
        const Clock::time_point start = Clock::now();
        const uint32_t phone = 7;
        int phoneAsked = 0;
        int phoneAnswered = 0;
        long othersAnswered = 0;
        const int steps = seconds * c.asksPerSecondEach;
        for (int step = 0; step < steps; ++step) {
            const double now = static_cast<double>(step) / c.asksPerSecondEach;
            for (int a = 0; a < c.addresses; ++a)
                othersAnswered += budget.Take(1000 + a, At(start, now + a * 1e-6)) ? 1 : 0;
            if (now >= phoneAsked * c.phoneEverySeconds) {
                ++phoneAsked;
                phoneAnswered += budget.Take(phone, At(start, now + 0.001)) ? 1 : 0;
            }
        }
        EXPECT_EQ(phoneAnswered, phoneAsked) << c.addresses << " addresses";
        EXPECT_LE(othersAnswered, c.addresses * (CDiscoveryAnswerBudget::nPerAddressAtOnce +
                                                 CDiscoveryAnswerBudget::nPerAddressPerSecond * seconds))
            << c.addresses << " addresses";
        EXPECT_LE(budget.Addresses(), CDiscoveryAnswerBudget::nMostAddresses);
    }
}

TEST(DiscoveryAnswerBudget, HoldsABoundedTableOfAddressesThatChurnCannotTakeAPhonesShareFrom)
{
    CDiscoveryAnswerBudget budget;
    const Clock::time_point start = Clock::now();
    // Two thousand addresses, one after the other at forty a second, each answered.
    int answered = 0;
    for (int i = 0; i < 2000; ++i)
        answered += budget.Take(1000 + i, At(start, i * 0.025)) ? 1 : 0;
    EXPECT_EQ(answered, 2000);
    EXPECT_LE(budget.Addresses(), CDiscoveryAnswerBudget::nMostAddresses);

    // A flood from ever new addresses, forged as UDP allows, many times over, while a phone
    // asks every 1.5 s: the table stays bounded, new addresses are answered only as old ones
    // are forgotten, and the phone every time.
    const uint32_t phone = 7;
    const double begin = 100;
    answered = 0;
    int phoneAsked = 0;
    int phoneAnswered = 0;
    for (int round = 0; round < 300; ++round) {
        const double now = begin + round * 0.1;
        if (now >= begin + phoneAsked * 1.5) {
            ++phoneAsked;
            phoneAnswered += budget.Take(phone, At(start, now)) ? 1 : 0;
        }
        for (int i = 0; i < 1000; ++i)
            answered += budget.Take(100000 + round * 1000 + i, At(start, now)) ? 1 : 0;
        EXPECT_LE(budget.Addresses(), CDiscoveryAnswerBudget::nMostAddresses);
    }
    EXPECT_EQ(phoneAnswered, phoneAsked);
    const long turns = 1 + 30 / CDiscoveryAnswerBudget::nHeldFor.count();
    EXPECT_LE(answered, static_cast<long>(CDiscoveryAnswerBudget::nMostAddresses) * turns);
}
