#pragma once
#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace web_testing {

// A flood of connections from one loopback address to 127.0.0.1:port, as fast as they can be
// made: each sends the next of the openings and shuts its writing side at once. The newest
// ones are left open that way (as a client gone quiet leaves them); older ones are reset, so
// that no client port waits in TIME_WAIT. With End::Reset each is reset at once instead.
// Runs until the object goes.
class ShutOpenings {
public:
    enum class End { Shut, Reset };

    ShutOpenings(const char* source, int port, const std::vector<std::string>& openings, int threads = 2,
                 End end = End::Shut);
    // Stops and waits for the flooding threads.
    ~ShutOpenings();
    // Tells the flooding threads to stop, without waiting for them.
    void Stop() { m_stop = true; }
    ShutOpenings(const ShutOpenings&) = delete;
    ShutOpenings& operator=(const ShutOpenings&) = delete;

    int Opened() const { return m_opened; }

private:
    void Flood();

    const std::string m_source;
    const int m_port;
    const std::vector<std::string> m_openings;
    const End m_end;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_opened{0};
    std::vector<std::thread> m_threads;
};

// A whole TLS ClientHello record, as OpenSSL's client sends it first.
std::string TlsClientHello();

} // namespace web_testing
