/*
 * Runs the in-process CHttpServer with TLS on, serving a certificate whose private key is written
 * encrypted with a known pass phrase. The fixture makes a temporary folder with that PEM and
 * options for free ports, and each test sets the phrase or path before starting. With the right
 * phrase only the HTTPS port listens; a wrong phrase or a missing file makes the start fail fast
 * with nothing listening. A last test checks ssl_password_callback on its own.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/ServiceProcess.h"
#include "platform/Functions.h"
#include "support/TestCertificate.h"
#include "support/WebClient.h"
#include "web/HttpServer.h"

using namespace web_testing;

namespace {

const char kPassPhrase[] = "correct horse battery";

class HttpsServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each test gets its own temporary folder, which TearDown removes after stopping the
        // server.
        char pattern[] = "/tmp/korvel-web-tls-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        m_folder = pattern;
        m_pem = WriteEncryptedPem(m_folder, kPassPhrase);
        // The key must really be encrypted, so that it loads only with the right pass phrase.
        ASSERT_NE(std::string::npos, ReadFile(m_pem).find("ENCRYPTED PRIVATE KEY"));
        m_options.m_nHttpPort = testing_support::FreeLoopbackPort();
        m_options.m_nHttpsPort = testing_support::FreeLoopbackPort();
        m_options.m_bUseHttpSSL = true;
        m_options.m_strCertPath = m_pem;
        m_options.m_wstrAdminName = L"a";
        m_options.m_wstrAdminPwd = L"b";
    }
    void TearDown() override
    {
        CHttpServer::Instance().StopHttpServer();
        EXPECT_EQ(std::system(("rm -rf '" + m_folder + "'").c_str()), 0);
    }

    std::string m_folder;
    std::string m_pem;
    CDataHttpOptions m_options;
};

TEST_F(HttpsServerTest, EncryptedKeyWithItsPassPhraseServesOnlyTheHttpsPort)
{
    m_options.m_strCertPwd = kPassPhrase;
    ASSERT_FALSE(CHttpServer::Instance().StartHttpServer(m_options));
    const int port = m_options.m_nHttpsPort;

    std::string reply = TlsExchange(port, GetRequest(port, "/favicon.ico"));
    EXPECT_EQ(200, StatusOf(reply));
    EXPECT_EQ(ReadFile(GenerateWebFullName("www/favicon.ico")), BodyOf(reply));

    // Without a session "/" gets the challenge, over TLS as over plain HTTP.
    EXPECT_EQ(LoginChallenge(""), TlsExchange(port, GetRequest(port, "/")));
    // A login over TLS: a cookie kept to TLS and a redirect to the HTTPS port.
    reply = TlsExchange(port, GetRequest(port, "/x?y=1", "Authorization: Basic YTpi\r\n"));
    EXPECT_EQ(302, StatusOf(reply));
    // A login over TLS sets a cookie marked Secure, and the redirect keeps the path and query.
    EXPECT_NE(std::string::npos, reply.find("; HttpOnly; SameSite=Strict; Secure\r\n")) << reply;
    EXPECT_NE(std::string::npos, reply.find("\r\nLocation: https://127.0.0.1:" + std::to_string(port) + "/x?y=1\r\n"));

    EXPECT_FALSE(PortAccepts(m_options.m_nHttpPort));
    // Plain HTTP sent to the TLS port gets no reply with a status, so StatusOf gives 0.
    EXPECT_EQ(0, StatusOf(PlainExchange(port, GetRequest(port, "/favicon.ico"))));
}

TEST_F(HttpsServerTest, WrongOrMissingPassPhraseFailsTheStartAndNothingListens)
{
    // A wrong phrase, an empty one and one with an extra character: each start fails within five
    // seconds and leaves both ports closed.
    for (const char* phrase : {"wrong", "", "correct horse battery!"}) {
        SCOPED_TRACE(phrase);
        m_options.m_strCertPwd = phrase;
        const auto started = std::chrono::steady_clock::now();
        EXPECT_TRUE(CHttpServer::Instance().StartHttpServer(m_options));
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
        EXPECT_FALSE(PortAccepts(m_options.m_nHttpsPort));
        EXPECT_FALSE(PortAccepts(m_options.m_nHttpPort));
    }
}

TEST_F(HttpsServerTest, MissingCertificateFileFailsTheStart)
{
    m_options.m_strCertPath = m_folder + "/absent.pem";
    m_options.m_strCertPwd = kPassPhrase;
    EXPECT_TRUE(CHttpServer::Instance().StartHttpServer(m_options));
    EXPECT_FALSE(PortAccepts(m_options.m_nHttpsPort));
}

TEST(SslPasswordCallback, CopiesThePassPhraseCutToTheBuffer)
{
    // The callback copies at most size minus one characters and ends them with a NUL: "abcdefghij"
    // into 8 bytes gives "abcdefg" and 7, an eight-character phrase also 7, and no phrase gives 0
    // and an empty string.
    char buffer[8];
    char phrase[] = "abc";
    EXPECT_EQ(3, ssl_password_callback(buffer, sizeof(buffer), 0, phrase));
    EXPECT_STREQ("abc", buffer);

    char longPhrase[] = "abcdefghij";
    EXPECT_EQ(7, ssl_password_callback(buffer, sizeof(buffer), 0, longPhrase));
    EXPECT_STREQ("abcdefg", buffer);

    char exact[] = "abcdefgh";
    EXPECT_EQ(7, ssl_password_callback(buffer, sizeof(buffer), 0, exact));

    EXPECT_EQ(0, ssl_password_callback(buffer, sizeof(buffer), 0, nullptr));
    EXPECT_STREQ("", buffer);
}

} // namespace
