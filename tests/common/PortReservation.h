#pragma once
#include <vector>

namespace testing_support {

// Ports held against every other test program on this machine, of this run or of another
// checkout's: each is a lock on its own byte of one file in /tmp, which the kernel drops when
// the program ends. A program that cannot open that file holds nothing and is refused nothing.

// True when no other program holds the port; it is then held until this program ends.
bool ReservePort(int port);

// Holds the ports while it lives, waiting up to timeoutMs while another program holds any of
// them (polling, every 50 ms).
class HeldPorts {
public:
    HeldPorts(const std::vector<int>& ports, int timeoutMs);
    ~HeldPorts();
    HeldPorts(const HeldPorts&) = delete;
    HeldPorts& operator=(const HeldPorts&) = delete;

    // False when another program still held one of them at the limit.
    bool Held() const { return m_held; }

private:
    std::vector<int> m_ports;
    bool m_held = false;
};

} // namespace testing_support
