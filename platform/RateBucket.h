#pragma once
#include <chrono>

// A quantity that refills at a steady rate up to a most it holds: what a rate bound has left to
// give. Not thread-safe: its owner serialises the calls.
class CRateBucket {
public:
    using Clock = std::chrono::steady_clock;

    // Full at the start; its refilling starts at the first Refill.
    CRateBucket(double perSecond, double most);

    // Adds what the rate gave since the last refill; a time before that adds nothing.
    void Refill(Clock::time_point now);
    // What is left; below 0 after a spend larger than what was left.
    double Left() const { return m_dLeft; }
    // Takes the amount, whatever is left.
    void Spend(double amount) { m_dLeft -= amount; }

private:
    double m_dPerSecond;
    double m_dMost;
    double m_dLeft;
    bool m_bStarted = false;
    Clock::time_point m_Filled;
};
