#pragma once
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace web_testing {

// A slow link on loopback: a listener on 127.0.0.1 that relays each connection to
// 127.0.0.1:targetPort from the address source, delaying its opening and every byte by
// delayMs in each direction, as a link with that one-way delay does. Runs until the object goes.
class DelayingRelay {
public:
    DelayingRelay(int targetPort, const char* source, int delayMs);
    // Stops accepting, ends every relayed connection and waits for their threads.
    ~DelayingRelay();
    DelayingRelay(const DelayingRelay&) = delete;
    DelayingRelay& operator=(const DelayingRelay&) = delete;

    // The port to connect to; 0 when the listener could not be set up.
    int Port() const { return m_port; }

private:
    void Accept();
    void Relay(int client);

    const int m_targetPort;
    const std::string m_source;
    const std::chrono::milliseconds m_delay;
    int m_listener = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::vector<std::thread> m_relays;
    std::thread m_acceptor;
};

} // namespace web_testing
