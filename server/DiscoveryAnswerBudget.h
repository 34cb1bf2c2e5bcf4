#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <unordered_map>

#include "platform/RateBucket.h"

// How many discovery answers the service sends. Each address held has a share of its own, as
// often as a phone asks, that the others' requests cannot use up; beyond its share an address
// takes from a bound in all that only addresses asking more often meet. Whatever the shares,
// an address gets a few answers a second at most (a forged source draws little traffic to its
// owner). Not thread-safe: the discovery thread alone uses it.
class CDiscoveryAnswerBudget {
public:
    using Clock = CRateBucket::Clock;

    static constexpr double nPerAddressPerSecond = 4;
    static constexpr double nPerAddressAtOnce = 4;
    static constexpr double nSharePerSecond = 1;
    static constexpr double nShareAtOnce = 2;
    static constexpr double nInAllPerSecond = 50;
    static constexpr double nInAllAtOnce = 50;
    // Most addresses held; an address that asks while as many are held is not answered.
    static constexpr std::size_t nMostAddresses = 1024;
    // An address is held this long after its last request, whatever others ask meanwhile.
    static constexpr std::chrono::seconds nHeldFor{5};

    CDiscoveryAnswerBudget();

    // True when an answer to the IPv4 address (in network order) fits at now, and takes its
    // share; false when it is not to be sent.
    bool Take(uint32_t address, Clock::time_point now);
    // How many addresses are held (tests read it).
    std::size_t Addresses() const { return m_mapAddresses.size(); }

private:
    struct Held {
        CRateBucket toAddress{nPerAddressPerSecond, nPerAddressAtOnce};
        CRateBucket share{nSharePerSecond, nShareAtOnce};
        Clock::time_point asked;
    };

    // The address's record, made when there is room; null when there is none.
    Held* Hold(uint32_t address, Clock::time_point now);
    // Forgets the addresses not heard from for nHeldFor, at most once a second.
    void Forget(Clock::time_point now);

    CRateBucket m_InAll;
    std::unordered_map<uint32_t, Held> m_mapAddresses;
    bool m_bForgotten = false;
    Clock::time_point m_LastForgetting;
};
