#pragma once
#include <cstdint>
#include <string>

// Run as root, the worker becomes the system user "_korvelsync", or "nobody" where that user
// does not exist (its groups dropped, no way back, no new privileges); run as another user it
// stays that user. false, with the cause in error, when
// it cannot; then it must not go on.
bool GiveUpRoot(std::string& error);

// Limits the worker's memory (data segment and private writable mappings) to bytes more than it
// has mapped when called, and forbids core files; false, with the cause in error, when a limit
// cannot be set.
bool LimitWorker(std::uint64_t memoryBytes, std::string& error);
