#include "support/HttpsService.h"

#include <chrono>
#include <gtest/gtest.h>
#include <iostream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "common/ChildProcess.h"
#include "platform/Functions.h"
#include "platform/KRSettings.h"
#include "support/TestCertificate.h"
#include "support/WebClient.h"
#include "web/base64.h"

namespace web_testing {

using testing_support::FreeLoopbackPort;
using testing_support::ServiceProcess;

bool WriteOptions(const std::string& configFile, int servicePort, const CDataHttpOptions& web)
{
    const pid_t child = fork();
    if (child == 0) {
        CKRSettings::Initialize(utf8_to_utf16(configFile));
        CDataServiceOptions service;
        service.m_nPort = servicePort;
        _exit(CSettingsManager::SetServiceOptions(service) == 0 && CSettingsManager::SetHttpOptions(web) == 0 ? 0 : 1);
    }
    const int status = testing_support::WaitForChild(child, 30000);
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

CDataHttpOptions HttpsOptions(const std::string& certPath, const std::string& passPhrase)
{
    CDataHttpOptions web;
    web.m_nHttpPort = FreeLoopbackPort();
    web.m_nHttpsPort = FreeLoopbackPort();
    web.m_bUseHttpSSL = true;
    web.m_strCertPath = certPath;
    web.m_strCertPwd = passPhrase;
    web.m_wstrAdminName = CSettingsManager::GetDefaultAdminName();
    web.m_wstrAdminPwd = CSettingsManager::GetDefaultAdminPwd();
    return web;
}

void StartWith(ServiceProcess& service, const CDataHttpOptions& web)
{
    ASSERT_TRUE(WriteOptions(service.ConfigDir() + "/config.cfg", FreeLoopbackPort(), web));
    service.Start();
    ASSERT_TRUE(service.WaitForLog("Listener thread is initiated successfully.")) << service.ReadLog();
    for (int i = 0; i < 100 && !PortAccepts(web.m_nHttpsPort); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

std::string DefaultLoginHeader()
{
    const std::string credentials = utf16_to_utf8(CSettingsManager::GetDefaultAdminName()) + ":" +
                                    utf16_to_utf8(CSettingsManager::GetDefaultAdminPwd());
    return "Authorization: Basic " +
           base64_encode(reinterpret_cast<const unsigned char*>(credentials.data()), credentials.size()) + "\r\n";
}

SlowOwnerLink::SlowOwnerLink(int httpsPort)
    : m_link(httpsPort, "127.0.0.2", 250), m_request(GetRequest(httpsPort, "/", DefaultLoginHeader()))
{
}

bool SlowOwnerLink::LogsIn() const
{
    const std::string reply = TlsExchange(m_link.Port(), m_request);
    return StatusOf(reply) == 302 && reply.find("Set-Cookie: session=") != std::string::npos;
}

int SlowOwnerLink::CountLogins(int tries) const
{
    int served = 0;
    for (int attempt = 0; attempt < tries; ++attempt) {
        const auto start = std::chrono::steady_clock::now();
        const bool loggedIn = LogsIn();
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        std::cout << "try " << attempt << ": login " << (loggedIn ? "" : "refused, ") << ms << " ms\n";
        served += loggedIn;
    }
    return served;
}

void SlowOwnerService::Start(const std::string& passPhrase)
{
    m_web = HttpsOptions(WriteEncryptedPem(m_service.Prefix(), passPhrase), passPhrase);
    ASSERT_NO_FATAL_FAILURE(StartWith(m_service, m_web));
    m_owner = std::make_unique<SlowOwnerLink>(m_web.m_nHttpsPort);
    ASSERT_GT(m_owner->Port(), 0);
    ASSERT_TRUE(m_owner->LogsIn()) << "over the slow link alone";
}

} // namespace web_testing
