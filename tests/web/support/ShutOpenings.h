#pragma once
#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace web_testing {

// A flood of connections from one loopback address to 127.0.0.1:port, as fast as they can be
// made: each sends the next of the openings and shuts its writing side at once. The newest
// ones are left open that way (as a client gone quiet leaves them); older ones are reset, so
// that no client port waits in TIME_WAIT. Runs until the object goes.
class ShutOpenings {
public:
    ShutOpenings(const char* source, int port, const std::vector<std::string>& openings, int threads = 2);
    ~ShutOpenings();
    ShutOpenings(const ShutOpenings&) = delete;
    ShutOpenings& operator=(const ShutOpenings&) = delete;

    int Opened() const { return m_opened; }

private:
    void Flood();

    const std::string m_source;
    const int m_port;
    const std::vector<std::string> m_openings;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_opened{0};
    std::vector<std::thread> m_threads;
};

// A whole TLS ClientHello record, as OpenSSL's client sends it first.
std::string TlsClientHello();

} // namespace web_testing
