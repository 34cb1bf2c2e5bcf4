#pragma once
#include <string>

// Names of the command codes, for the log.
class KRCommandNames {
public:
    static KRCommandNames& Instance();
    // The code's enumerator name, or "Unknown command".
    std::string GetCommandName(int code) const;

private:
    KRCommandNames() = default;
    KRCommandNames(const KRCommandNames&) = delete;
    KRCommandNames& operator=(const KRCommandNames&) = delete;
};
