#pragma once
#include <cstdint>

// The second at which the process started.
class CAppTickCounter {
public:
    static void Initialize();
    // Milliseconds since the start of the recorded second; 0 before Initialize.
    static int32_t GetTickCount();

private:
    static bool m_bInitialized;
    static int32_t m_nStartSecond;
};
