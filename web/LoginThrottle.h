#pragma once
#include <chrono>
#include <map>
#include <mutex>
#include <string>

// Slows password guessing: after nFreeFailures wrong logins from one address, credentials from
// it are checked at most once per second. A good login clears the address's record.
class CLoginThrottle {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr int nFreeFailures = 5;

    // True when credentials from the address may be checked now.
    bool MayTry(const std::string& address, Clock::time_point now);
    void Failed(const std::string& address, Clock::time_point now);
    void Succeeded(const std::string& address);
    void Clear();

private:
    struct Record {
        int failures = 0;
        Clock::time_point lastTry;
    };
    // Forgets addresses that have not tried for a while once the table grows.
    void Prune(Clock::time_point now);

    std::mutex m_Mutex;
    std::map<std::string, Record> m_mapRecords;
};
