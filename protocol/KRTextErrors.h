#pragma once
#include <string>

// Fixed texts of the status codes, written beside the code in every reply.
class KRTextErrors {
public:
    static KRTextErrors& Instance()
    {
        static KRTextErrors instance;
        return instance;
    }

    // The code's text; "Unknown error" for a code without one. Several codes have the empty text.
    std::string GetErrorText(int code) const;

private:
    KRTextErrors() = default;
    KRTextErrors(const KRTextErrors&) = delete;
    KRTextErrors& operator=(const KRTextErrors&) = delete;
};
