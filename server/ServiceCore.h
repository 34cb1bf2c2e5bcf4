#pragma once

// The one server object.
class CServerCore {
public:
    static CServerCore& Instance();
    bool Run();
    void Terminate();

private:
    CServerCore() = default;
};
