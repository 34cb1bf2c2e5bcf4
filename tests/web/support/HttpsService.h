#pragma once
#include <memory>
#include <string>

#include "common/ServiceProcess.h"
#include "media/devices/SettingsManager.h"
#include "support/DelayingRelay.h"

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

// The owner's browser 0.25 s away each way: a relay from 127.0.0.2 in front of the HTTPS port.
class SlowOwnerLink {
public:
    explicit SlowOwnerLink(int httpsPort);

    // The relay's port; 0 when it could not listen.
    int Port() const { return m_link.Port(); }
    // Logs in with the default login over TLS through the relay; true when that opened a session.
    // Waits on the network.
    bool LogsIn() const;
    // Logs in that many times in turn, printing each try's time; how many opened a session.
    int CountLogins(int tries) const;

private:
    DelayingRelay m_link;
    const std::string m_request;
};

// The service over HTTPS, its certificate's key encrypted with a pass phrase, and the owner's
// slow link to it.
class SlowOwnerService {
public:
    // Starts the service and logs the owner in once over the link alone; a fatal failure when
    // either fails.
    void Start(const std::string& passPhrase);

    testing_support::ServiceProcess& Service() { return m_service; }
    int HttpsPort() const { return m_web.m_nHttpsPort; }
    const SlowOwnerLink& Owner() const { return *m_owner; }

private:
    testing_support::ServiceProcess m_service;
    CDataHttpOptions m_web;
    std::unique_ptr<SlowOwnerLink> m_owner;
};

} // namespace web_testing
