#pragma once
#include <string>

#include "media/devices/OptionRecords.h"

// The web front end as the server core drives it; the web folder implements it.
class IWebServerStarter {
public:
    virtual ~IWebServerStarter() = default;
    // True when the start failed; the web front end has logged why.
    virtual bool StartHttpServer(const CDataHttpOptions& options) = 0;
    // Waits for the requests being answered; nothing when no server runs.
    virtual void StopHttpServer() = 0;
    // True when the PEM file and pass phrase would load into the web server's TLS set-up.
    virtual bool IsCertificateValid(const std::string& path, const std::string& passPhrase) = 0;
};
