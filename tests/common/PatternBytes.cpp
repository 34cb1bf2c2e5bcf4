/*
 * Steps a linear congruential state once per byte, keeping bits 16 to 23 of each new state.
 */
#include "common/PatternBytes.h"

namespace testing_support {

std::string PatternBytes(size_t size, unsigned seed)
{
    std::string bytes(size, '\0');
    for (char& byte : bytes) {
        seed = seed * 1103515245u + 12345u;
        byte = static_cast<char>(seed >> 16);
    }
    return bytes;
}

} // namespace testing_support
