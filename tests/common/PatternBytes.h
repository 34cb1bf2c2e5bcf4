#pragma once
#include <cstddef>
#include <string>

namespace testing_support {

// size bytes of a fixed pseudo-random pattern: the same seed gives the same bytes.
std::string PatternBytes(size_t size, unsigned seed);

} // namespace testing_support
