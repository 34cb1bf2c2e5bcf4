#pragma once
#include <string>

// Drives start-up: daemonises, runs the server core, then keeps the main thread alive.
class CCmdLineHandler {
public:
    static CCmdLineHandler& Instance();
    unsigned int ProceedHandling(int argc, char** argv) const;
    std::string GetErrorDescription(int code) const;

private:
    CCmdLineHandler() = default;
};
