#pragma once
#include <string>

#include "common/ServiceProcess.h"
#include "media/devices/SettingsManager.h"

namespace web_testing {

// Writes the options with the service's own settings code, in a child process, so that the
// pass phrase is stored exactly as the service stores it; false when that failed.
bool WriteOptions(const std::string& configFile, int servicePort, const CDataHttpOptions& web);

// Options for HTTPS on a free port (and plain HTTP on another) with that certificate file and
// pass phrase, and the default login.
CDataHttpOptions HttpsOptions(const std::string& certPath, const std::string& passPhrase);

// Starts the service with the options and waits until its HTTPS port accepts.
void StartWith(testing_support::ServiceProcess& service, const CDataHttpOptions& web);

// The header line (ending CR LF) that logs in with the default login.
std::string DefaultLoginHeader();

} // namespace web_testing
