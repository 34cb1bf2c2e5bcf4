#pragma once
#include <vector>

namespace server_testing {

// The fixed ports the listener falls back to when its configured one is taken, and that a
// service started without a configuration binds. A test whose service may bind them holds them
// (testing_support::HeldPorts) for its whole run: the CTest resource lock "fallback_ports" keeps
// the tests of one run apart, the hold those of other runs on the machine.
const std::vector<int> kFallbackPorts = {33600, 33601, 33602};
// How long such a test waits for another test program to give them up.
const int kFallbackPortsWaitMs = 60000;

} // namespace server_testing
