#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <unordered_map>

// How many discovery answers the service sends: a few a second to each source address and a
// bound in all, so that a flood of requests, forged sources included, draws little traffic.
// Not thread-safe: the discovery thread alone uses it.
class CDiscoveryAnswerBudget {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr double nPerAddressPerSecond = 4;
    static constexpr double nPerAddressAtOnce = 4;
    static constexpr double nInAllPerSecond = 50;
    static constexpr double nInAllAtOnce = 50;
    // Once this many addresses are held, those whose share is whole again are forgotten.
    static constexpr std::size_t nMostAddresses = 1024;

    CDiscoveryAnswerBudget();

    // True when an answer to the IPv4 address (in network order) fits at now, and takes its
    // share; false when it is not to be sent.
    bool Take(uint32_t address, Clock::time_point now);
    // How many addresses are held (tests read it).
    std::size_t Addresses() const { return m_mapAddresses.size(); }

private:
    struct Share {
        double answers;
        Clock::time_point filled;
    };

    static void Refill(Share& share, Clock::time_point now, double perSecond, double atOnce);
    void Forget(Clock::time_point now);

    Share m_InAll;
    std::unordered_map<uint32_t, Share> m_mapAddresses;
};
