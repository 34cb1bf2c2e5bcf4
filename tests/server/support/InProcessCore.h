#pragma once
// For tests that use the server core in their own process.
#include <string>

namespace server_testing {

// A temporary KORVELSYNC_PREFIX with config.cfg written from the text, the settings store
// loaded from it, the allocator set up as the service sets it and the log in a file of its own.
// The first call in a process does the work (before anything has read the prefix); later calls
// return the same folders.
struct InProcessPrefix {
    std::string root;
    std::string configFile;
    std::string logFile;
    std::string mainFolder; // the default main folder below the prefix, not created

    std::string ReadLog() const;
    std::string ReadConfig() const;
};
// The prefix is made below parent.
const InProcessPrefix& PrepareInProcessPrefix(const std::string& config, const std::string& parent = "/tmp");

} // namespace server_testing
