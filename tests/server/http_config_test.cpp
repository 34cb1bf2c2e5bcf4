// The server core's web options: changing them checks new ports, stores them and restarts the
// web server (a fake here, which records what the core asks of it); the certificate check.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

#include "common/ServiceProcess.h"
#include "media/devices/SettingsManager.h"
#include "platform/KRSettings.h"
#include "server/ServiceCore.h"
#include "server/WebServerStarter.h"
#include "support/DeviceClient.h"
#include "support/InProcessCore.h"

using namespace server_testing;
using testing_support::FreeLoopbackPort;

namespace {

// Records every call the core makes, in order, as a string in calls, so a test can assert the
// exact sequence (for example "stop" then "start"); keeps the last options passed to start;
// accepts a certificate only for path "good.pem" with phrase "phrase".
class FakeWebServer : public IWebServerStarter {
public:
    bool StartHttpServer(const CDataHttpOptions& options) override
    {
        calls.push_back("start");
        started = options;
        // The core reads this result as an error flag: with failStart false SetHttpConfig answers
        // 0, and with it true the core answers 4003 and logs "Error: 1".
        return failStart;
    }
    void StopHttpServer() override { calls.push_back("stop"); }
    bool IsCertificateValid(const std::string& path, const std::string& passPhrase) override
    {
        calls.push_back("check " + path + " " + passPhrase);
        return path == "good.pem" && passPhrase == "phrase";
    }

    std::vector<std::string> calls;
    CDataHttpOptions started;
    bool failStart = false;
};

// Compares all seven fields the tests set, so a field lost on its way to the web server, the core
// or the settings store fails the check.
bool SameOptions(const CDataHttpOptions& a, const CDataHttpOptions& b)
{
    return a.m_nHttpPort == b.m_nHttpPort && a.m_nHttpsPort == b.m_nHttpsPort && a.m_bUseHttpSSL == b.m_bUseHttpSSL &&
           a.m_strCertPath == b.m_strCertPath && a.m_strCertPwd == b.m_strCertPwd &&
           a.m_wstrAdminName == b.m_wstrAdminName && a.m_wstrAdminPwd == b.m_wstrAdminPwd;
}

class HttpConfigTest : public ::testing::Test {
protected:
    static const InProcessPrefix& Prefix() { return PrepareInProcessPrefix(ConfigText(FreeLoopbackPort(), FreeLoopbackPort())); }

    // The prefix is prepared before any settings call, so the settings store and log the tests
    // read through Prefix() are in place.
    void SetUp() override
    {
        Prefix();
        m_baseline.m_nHttpPort = FreeLoopbackPort();
        m_baseline.m_nHttpsPort = FreeLoopbackPort();
        m_baseline.m_wstrAdminName = L"owner";
        m_baseline.m_wstrAdminPwd = L"secret";
        ASSERT_EQ(0, CSettingsManager::SetHttpOptions(m_baseline));
        // The core reads the stored baseline before the fake is installed, so each test starts
        // with an empty call list and options in force equal to m_baseline on two free ports.
        Core().ReadHttpConfig();
        Core().SetWebServerStarter(&m_web);
    }
    // The core is a process-wide singleton and m_web dies with the fixture, so the core's pointer
    // to it is cleared here.
    void TearDown() override { Core().SetWebServerStarter(nullptr); }

    static CServerCore& Core() { return CServerCore::Instance(); }
    CDataHttpOptions InForce()
    {
        CDataHttpOptions options;
        Core().GetHttpConfig(options);
        return options;
    }
    // Options that differ from the baseline in every field, on free ports.
    CDataHttpOptions Changed()
    {
        CDataHttpOptions options;
        options.m_nHttpPort = FreeLoopbackPort();
        options.m_nHttpsPort = FreeLoopbackPort();
        options.m_bUseHttpSSL = true;
        options.m_strCertPath = "/some/cert.pem";
        options.m_strCertPwd = "pass";
        options.m_wstrAdminName = L"new owner";
        options.m_wstrAdminPwd = L"new secret";
        return options;
    }

    CDataHttpOptions m_baseline;
    FakeWebServer m_web;
};

TEST_F(HttpConfigTest, UnchangedOptionsAnswer0AndRestartNothing)
{
    EXPECT_EQ(0, Core().SetHttpConfig(m_baseline));
    EXPECT_TRUE(m_web.calls.empty());
    EXPECT_NE(std::string::npos, Prefix().ReadLog().find("CServer::SetHttpConfig()"));
}

TEST_F(HttpConfigTest, EachChangedFieldIsStoredAndTheWebServerRestartedWithIt)
{
    const CDataHttpOptions changed = Changed();
    // Each entry copies one field of Changed() into the options in force, so each SetHttpConfig
    // call changes exactly one field; InForce() is read again on every turn, so the changes add
    // up.
    const struct {
        const char* field;
        void (*apply)(CDataHttpOptions&, const CDataHttpOptions&);
    } cases[] = {
        {"HTTP port", [](CDataHttpOptions& o, const CDataHttpOptions& c) { o.m_nHttpPort = c.m_nHttpPort; }},
        {"HTTPS port", [](CDataHttpOptions& o, const CDataHttpOptions& c) { o.m_nHttpsPort = c.m_nHttpsPort; }},
        {"TLS", [](CDataHttpOptions& o, const CDataHttpOptions& c) { o.m_bUseHttpSSL = c.m_bUseHttpSSL; }},
        {"certificate", [](CDataHttpOptions& o, const CDataHttpOptions& c) { o.m_strCertPath = c.m_strCertPath; }},
        {"pass phrase", [](CDataHttpOptions& o, const CDataHttpOptions& c) { o.m_strCertPwd = c.m_strCertPwd; }},
        {"login", [](CDataHttpOptions& o, const CDataHttpOptions& c) { o.m_wstrAdminName = c.m_wstrAdminName; }},
        {"password", [](CDataHttpOptions& o, const CDataHttpOptions& c) { o.m_wstrAdminPwd = c.m_wstrAdminPwd; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field);
        CDataHttpOptions wanted = InForce();
        c.apply(wanted, changed);
        // Cleared on every turn, so the expected {"stop", "start"} shows one restart for each
        // single change.
        m_web.calls.clear();
        EXPECT_EQ(0, Core().SetHttpConfig(wanted));
        EXPECT_EQ((std::vector<std::string>{"stop", "start"}), m_web.calls);
        EXPECT_TRUE(SameOptions(wanted, m_web.started));
        EXPECT_TRUE(SameOptions(wanted, InForce()));
        EXPECT_TRUE(SameOptions(wanted, CSettingsManager::GetHttpOptions()));
    }
    EXPECT_NE(std::string::npos, Prefix().ReadLog().find("CServerCore::SaveHttpConfig()"));
    EXPECT_EQ(std::string::npos, Prefix().ReadConfig().find("new secret")) << "the password is stored encrypted";
}

TEST_F(HttpConfigTest, ANewPortThatCannotBeBoundAnswers4001AndChangesNothing)
{
    // For each port in turn, this test holds the wanted port with its own listener; the answer
    // 4001 comes before any stop or start, and neither the core nor the settings store moves off
    // the baseline.
    for (const bool https : {false, true}) {
        SCOPED_TRACE(https ? "HTTPS port" : "HTTP port");
        CDataHttpOptions wanted = Changed();
        const int taken = ListenOnLoopback(https ? wanted.m_nHttpsPort : wanted.m_nHttpPort);
        ASSERT_GE(taken, 0);
        EXPECT_EQ(4001, Core().SetHttpConfig(wanted));
        // Closed after the call, so the next turn's fresh ports from Changed() are tested on their
        // own.
        close(taken);
        EXPECT_TRUE(m_web.calls.empty());
        EXPECT_TRUE(SameOptions(m_baseline, InForce()));
        EXPECT_TRUE(SameOptions(m_baseline, CSettingsManager::GetHttpOptions()));
    }
}

TEST_F(HttpConfigTest, PortsTheWebServerHoldsAreNotTestedAgain)
{
    // The web server itself holds its ports: swapping them needs no free port.
    const int http = ListenOnLoopback(m_baseline.m_nHttpPort);
    const int https = ListenOnLoopback(m_baseline.m_nHttpsPort);
    ASSERT_GE(http, 0);
    ASSERT_GE(https, 0);
    CDataHttpOptions wanted = m_baseline;
    // Each wanted port is one already in force, so the core does not test it, even though this
    // test holds both; with a baseline of HTTP 40001 and HTTPS 40002, HTTP becomes 40002.
    std::swap(wanted.m_nHttpPort, wanted.m_nHttpsPort);
    EXPECT_EQ(0, Core().SetHttpConfig(wanted));
    close(http);
    close(https);
    EXPECT_EQ(m_baseline.m_nHttpsPort, InForce().m_nHttpPort);
}

TEST_F(HttpConfigTest, AnEmptyLoginStoresNoPasswordAndTheDefaultPairGuardsThePage)
{
    // The login is cleared while a password is left in: the stored name comes back empty and the
    // stored password decrypts to an empty string, so "left over" is dropped.
    CDataHttpOptions wanted = m_baseline;
    wanted.m_wstrAdminName.clear();
    wanted.m_wstrAdminPwd = L"left over";
    EXPECT_EQ(0, Core().SetHttpConfig(wanted));
    EXPECT_EQ(L"", CKRSettings::GetWString("AdminName", "HttpServer", L"unset"));
    std::vector<char> stored;
    ASSERT_TRUE(CKRSettings::GetBinary("AdminPwd", "HttpServer", stored));
    EXPECT_EQ(L"", DecryptString<std::wstring>(stored));
    // Never an empty pair in force: the page would open to anyone.
    EXPECT_EQ(CSettingsManager::GetDefaultAdminName(), m_web.started.m_wstrAdminName);
    EXPECT_EQ(CSettingsManager::GetDefaultAdminPwd(), m_web.started.m_wstrAdminPwd);
    EXPECT_EQ(CSettingsManager::GetDefaultAdminName(), InForce().m_wstrAdminName);
}

TEST_F(HttpConfigTest, AWebServerThatDoesNotStartAgainAnswers4003)
{
    // With the start failing, the stop and the start are still made in that order, and the new
    // options stay stored in the settings.
    m_web.failStart = true;
    const CDataHttpOptions wanted = Changed();
    EXPECT_EQ(4003, Core().SetHttpConfig(wanted));
    EXPECT_EQ((std::vector<std::string>{"stop", "start"}), m_web.calls);
    EXPECT_NE(std::string::npos,
              Prefix().ReadLog().find("CServerCore::SetHttpConfig. Failed to StartHttpServer(). Error: 1"));
    EXPECT_TRUE(SameOptions(wanted, CSettingsManager::GetHttpOptions()));
}

TEST_F(HttpConfigTest, OptionsThatCannotBeStoredAnswer1002WithoutARestart)
{
    const std::string folder = Prefix().root + "/etc/korvelsync";
    // With the config folder moved away the options cannot be stored; the folder is moved back
    // before the answer is checked, so a failed expectation leaves it in place for later tests.
    ASSERT_EQ(0, std::rename(folder.c_str(), (folder + ".away").c_str()));
    const int answer = Core().SetHttpConfig(Changed());
    ASSERT_EQ(0, std::rename((folder + ".away").c_str(), folder.c_str()));
    EXPECT_EQ(1002, answer);
    // No stop or start is recorded, so the store comes before any restart.
    EXPECT_TRUE(m_web.calls.empty());
}

TEST_F(HttpConfigTest, CheckPortBindsOnlyAFreePort)
{
    const int port = FreeLoopbackPort();
    // CheckPort is static and needs no web server: true while the port is free, false once a
    // listener holds it.
    EXPECT_TRUE(CServerCore::CheckPort(port));
    const int taken = ListenOnLoopback(port);
    ASSERT_GE(taken, 0);
    EXPECT_FALSE(CServerCore::CheckPort(port));
    close(taken);
}

TEST_F(HttpConfigTest, CertificateCheckIsTheWebServersAnswer)
{
    CDataCertInfo info;
    info.m_strCertPath = "good.pem";
    info.m_strCertPwd = "phrase";
    // The core passes path and phrase to the web server as they are and returns its answer.
    EXPECT_TRUE(Core().CheckCertificate(info));
    info.m_strCertPwd = "other";
    EXPECT_FALSE(Core().CheckCertificate(info));
    EXPECT_EQ((std::vector<std::string>{"check good.pem phrase", "check good.pem other"}), m_web.calls);

    // Without a web server installed, the check answers false.
    Core().SetWebServerStarter(nullptr);
    info.m_strCertPwd = "phrase";
    EXPECT_FALSE(Core().CheckCertificate(info));
}

} // namespace
