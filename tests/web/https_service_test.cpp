#include <gtest/gtest.h>

#include <chrono>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "common/ServiceProcess.h"
#include "media/SettingsManager.h"
#include "platform/Functions.h"
#include "platform/KRSettings.h"
#include "support/TestCertificate.h"
#include "support/WebClient.h"

using namespace web_testing;
using testing_support::FreeLoopbackPort;
using testing_support::ServiceProcess;

namespace {

const char kPassPhrase[] = "service pass phrase";

// Writes the options with the service's own settings code, in a child process, so that the
// pass phrase is stored exactly as the service stores it.
bool WriteOptions(const std::string& configFile, int servicePort, const CDataHttpOptions& web)
{
    const pid_t child = fork();
    if (child == 0) {
        CKRSettings::Initialize(utf8_to_utf16(configFile));
        CDataServiceOptions service;
        service.m_nPort = servicePort;
        _exit(CSettingsManager::SetServiceOptions(service) == 0 && CSettingsManager::SetHttpOptions(web) == 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

TEST(HttpsService, ServesTheIconOverTlsWithTheEncryptedKeyAndStoredPassPhrase)
{
    ServiceProcess service;
    CDataHttpOptions web;
    web.m_nHttpPort = FreeLoopbackPort();
    web.m_nHttpsPort = FreeLoopbackPort();
    web.m_bUseHttpSSL = true;
    web.m_strCertPath = WriteEncryptedPem(service.Prefix(), kPassPhrase);
    web.m_strCertPwd = kPassPhrase;
    web.m_wstrAdminName = CSettingsManager::GetDefaultAdminName();
    web.m_wstrAdminPwd = CSettingsManager::GetDefaultAdminPwd();
    const std::string configFile = service.ConfigDir() + "/config.cfg";
    ASSERT_TRUE(WriteOptions(configFile, FreeLoopbackPort(), web));
    EXPECT_EQ(std::string::npos, ReadFile(configFile).find(kPassPhrase)) << "the pass phrase is stored encrypted";

    service.Start();
    ASSERT_TRUE(service.WaitForLog("Listener thread is initiated successfully.")) << service.ReadLog();
    for (int i = 0; i < 100 && !PortAccepts(web.m_nHttpsPort); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));

    const std::string reply = TlsExchange(web.m_nHttpsPort, GetRequest(web.m_nHttpsPort, "/favicon.ico"));
    EXPECT_EQ(200, StatusOf(reply));
    EXPECT_EQ(ReadFile(service.BinDir() + "/www/favicon.ico"), BodyOf(reply));
    EXPECT_FALSE(PortAccepts(web.m_nHttpPort)) << "only the HTTPS port listens";
}
