#pragma once
#include "media/OptionRecords.h"

// The web front end as the server core starts it; the web folder implements it.
class IWebServerStarter {
public:
    virtual ~IWebServerStarter() = default;
    // True when the start failed.
    virtual bool StartHttpServer(const CDataHttpOptions& options) = 0;
};
