// The certificate maker, run from a copy beside which its files land, checked with the openssl
// command and OpenSSL itself; and the certificate check against what it made.
#include <gtest/gtest.h>

#include <ctime>
#include <openssl/bn.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <string>
#include <sys/stat.h>

#include "server/ServiceCore.h"
#include "support/CertificateMaker.h"
#include "support/TestCertificate.h"
#include "support/WebClient.h"
#include "web/CertificateCheck.h"
#include "web/HttpServer.h"
#include "web/HttpServerStarter.h"
#include "web/SSLCertGenerator.h"

using namespace web_testing;

namespace {

const char kPassPhrase[] = "maker pass phrase";

CRequestSSLCertGenerate Request(const std::string& passPhrase)
{
    CRequestSSLCertGenerate request;
    request.m_strPassPhrase = passPhrase;
    request.m_strCountry = "DE";
    request.m_strState = "Bavaria";
    request.m_strLocality = "Munich";
    request.m_strOrganisation = "Korvel";
    request.m_strOrgUnit = "Sync";
    request.m_strEmail = "owner@example.org";
    request.m_strCommonName = "127.0.0.1";
    return request;
}

const char kSubject[] =
    "C = DE, ST = Bavaria, L = Munich, O = Korvel, OU = Sync, CN = 127.0.0.1, emailAddress = owner@example.org";

std::string Openssl(const std::vector<std::string>& arguments, int* status = nullptr)
{
    std::vector<std::string> argv = {"openssl"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const CommandOutput output = RunCommand(argv);
    if (status)
        *status = output.status;
    return output.text;
}

bool KeyOpens(const std::string& file, const std::string& passPhrase)
{
    int status = -1;
    Openssl({"pkey", "-in", file, "-noout", "-passin", "pass:" + passPhrase}, &status);
    return status == 0;
}

int ModeOf(const std::string& path)
{
    struct stat status;
    return stat(path.c_str(), &status) == 0 ? static_cast<int>(status.st_mode & 07777) : -1;
}

X509* ReadCertificate(const std::string& path)
{
    FILE* file = std::fopen(path.c_str(), "r");
    if (!file)
        return nullptr;
    X509* cert = PEM_read_X509(file, nullptr, nullptr, nullptr);
    std::fclose(file);
    return cert;
}

class CertificateMakerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (RunCommand({"openssl", "version"}).status != 0)
            GTEST_SKIP() << "the openssl command is not installed";
    }
    CertificateMakerFolder m_folder;
};

TEST_F(CertificateMakerTest, ProtectedAndUnprotectedCertificatesAsOpensslSeesThem)
{
    for (const std::string& phrase : {std::string(kPassPhrase), std::string()}) {
        SCOPED_TRACE("pass phrase '" + phrase + "'");
        const auto made = m_folder.Make(Request(phrase));
        ASSERT_EQ(0, made.code);
        ASSERT_EQ(m_folder.File("cert.pem"), made.path);

        const std::string text = Openssl({"x509", "-in", made.path, "-noout", "-text"});
        EXPECT_NE(std::string::npos, text.find("Public-Key: (2048 bit)")) << text;
        EXPECT_NE(std::string::npos, text.find("Exponent: 65537 (0x10001)")) << text;
        EXPECT_NE(std::string::npos, text.find("Signature Algorithm: sha256WithRSAEncryption")) << text;
        EXPECT_EQ(std::string("subject=") + kSubject + "\nissuer=" + kSubject + "\n",
                  Openssl({"x509", "-in", made.path, "-noout", "-subject", "-issuer"}));

        const std::string key = ReadFile(m_folder.File("key.pem"));
        EXPECT_EQ(key + ReadFile(m_folder.File("x509.pem")), ReadFile(made.path));
        EXPECT_EQ(phrase.empty() ? 0u : 1u, key.rfind("-----BEGIN ENCRYPTED PRIVATE KEY-----\n", 0) == 0 ? 1u : 0u);
        EXPECT_TRUE(KeyOpens(m_folder.File("key.pem"), phrase));
        EXPECT_TRUE(KeyOpens(made.path, phrase));
        if (!phrase.empty()) {
            EXPECT_FALSE(KeyOpens(made.path, ""));
            EXPECT_FALSE(KeyOpens(made.path, phrase + "x"));
        }
        for (const char* name : {"key.pem", "cert.pem", "x509.pem"})
            EXPECT_EQ(0600, ModeOf(m_folder.File(name))) << name;

        EXPECT_TRUE(CheckCertificate(made.path, phrase));
        if (!phrase.empty()) {
            EXPECT_FALSE(CheckCertificate(made.path, ""));
            EXPECT_FALSE(CheckCertificate(made.path, "maker pass phrasE"));
        }
    }
}

TEST_F(CertificateMakerTest, AYearOfValidityToTheSecondAndARandomSerialEveryTime)
{
    std::string serials[2];
    for (std::string& serial : serials) {
        const time_t before = time(nullptr);
        const auto made = m_folder.Make(Request(""));
        const time_t after = time(nullptr);
        ASSERT_EQ(0, made.code);
        X509* cert = ReadCertificate(made.path);
        ASSERT_NE(nullptr, cert);
        int days = -1, seconds = -1;
        ASSERT_EQ(1, ASN1_TIME_diff(&days, &seconds, X509_get0_notBefore(cert), X509_get0_notAfter(cert)));
        EXPECT_EQ(365, days);
        EXPECT_EQ(0, seconds);
        std::tm start = {};
        ASSERT_EQ(1, ASN1_TIME_to_tm(X509_get0_notBefore(cert), &start));
        EXPECT_GE(timegm(&start), before);
        EXPECT_LE(timegm(&start), after);
        EXPECT_EQ(0, X509_NAME_cmp(X509_get_subject_name(cert), X509_get_issuer_name(cert)));

        BIGNUM* number = ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert), nullptr);
        EXPECT_GE(BN_num_bits(number), 64);
        char* hex = BN_bn2hex(number);
        serial = hex;
        OPENSSL_free(hex);
        BN_free(number);
        X509_free(cert);
    }
    EXPECT_NE(serials[0], serials[1]);
}

TEST_F(CertificateMakerTest, CombinedFileNeverReplacesTheCertPemInUse)
{
    const struct {
        std::string setting;
        const char* written;
    } cases[] = {
        {m_folder.File("cert.pem"), "cert1.pem"},
        {m_folder.File("cert1.pem"), "cert.pem"},
        {"/elsewhere/cert.pem", "cert.pem"},
        {"", "cert.pem"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        std::remove(m_folder.File("cert.pem").c_str());
        std::remove(m_folder.File("cert1.pem").c_str());
        const auto made = m_folder.Make(Request(""), c.setting);
        EXPECT_EQ(0, made.code);
        EXPECT_EQ(m_folder.File(c.written), made.path);
        EXPECT_TRUE(CheckCertificate(made.path, ""));
    }
}

TEST_F(CertificateMakerTest, AllSubjectTextsEmptyGiveAnEmptySubjectAndIssuer)
{
    const auto made = m_folder.Make(CRequestSSLCertGenerate());
    ASSERT_EQ(0, made.code);
    EXPECT_EQ("subject=\nissuer=\n", Openssl({"x509", "-in", made.path, "-noout", "-subject", "-issuer"}));
    EXPECT_TRUE(CheckCertificate(made.path, ""));
}

TEST_F(CertificateMakerTest, SubjectTextsOpensslRefusesGiveTheirEntrysCodeAndNoFile)
{
    const std::string tooLong64(65, 'a'), tooLong128(129, 'a');
    const struct {
        std::string CRequestSSLCertGenerate::*field;
        std::string text;
        int code;
    } cases[] = {
        {&CRequestSSLCertGenerate::m_strCountry, "USA", 8},
        {&CRequestSSLCertGenerate::m_strCountry, "D", 8},
        {&CRequestSSLCertGenerate::m_strState, tooLong128, 9},
        {&CRequestSSLCertGenerate::m_strLocality, tooLong128, 10},
        {&CRequestSSLCertGenerate::m_strOrganisation, tooLong64, 11},
        {&CRequestSSLCertGenerate::m_strOrgUnit, tooLong64, 12},
        {&CRequestSSLCertGenerate::m_strEmail, tooLong128, 13},
        {&CRequestSSLCertGenerate::m_strEmail, "m\xFC@example.org", 13},
        {&CRequestSSLCertGenerate::m_strCommonName, tooLong64, 14},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        CRequestSSLCertGenerate request = Request(kPassPhrase);
        request.*c.field = c.text;
        const auto made = m_folder.Make(request);
        EXPECT_EQ(c.code, made.code);
        EXPECT_EQ("", made.path);
        EXPECT_EQ(-1, ModeOf(m_folder.File("cert.pem")));
        EXPECT_EQ(-1, ModeOf(m_folder.File("key.pem")));
    }
}

TEST_F(CertificateMakerTest, SubjectBytesAreTakenAsSingleByteCharacters)
{
    CRequestSSLCertGenerate request = Request("");
    request.m_strCommonName = "Caf\xE9";
    const auto made = m_folder.Make(request);
    ASSERT_EQ(0, made.code);
    EXPECT_NE(std::string::npos,
              Openssl({"x509", "-in", made.path, "-noout", "-subject", "-nameopt", "utf8"}).find("CN=Caf\xC3\xA9"));
}

TEST_F(CertificateMakerTest, APassPhraseTheWebServerCannotHandOverWholeIsRefusedAndWritesNothing)
{
    const struct {
        size_t length;
        int code;
    } cases[] = {{1023, 0}, {1024, 20}, {1025, 20}, {4096, 20}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        CertificateMakerFolder folder;
        std::string phrase(c.length, 'p');
        phrase.back() = 'q';
        const auto made = folder.Make(Request(phrase));
        EXPECT_EQ(c.code, made.code);
        if (c.code == 0) {
            EXPECT_TRUE(CheckCertificate(made.path, phrase)) << "the service's own callback opens the key";
            EXPECT_FALSE(CheckCertificate(made.path, phrase.substr(0, c.length - 1)));
            continue;
        }
        EXPECT_EQ("", made.path);
        for (const char* name : {"key.pem", "x509.pem", "cert.pem"})
            EXPECT_EQ(-1, ModeOf(folder.File(name))) << name;
    }
}

TEST_F(CertificateMakerTest, AFileThatCannotBeWrittenIsItsStepsCode)
{
    const struct {
        const char* blocked;
        int code;
        bool keyWritten;
    } cases[] = {{"key.pem", 17, false}, {"x509.pem", 18, true}, {"cert.pem", 19, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.blocked);
        CertificateMakerFolder folder;
        // A folder in the file's place: no file can be put there.
        ASSERT_EQ(0, mkdir(folder.File(c.blocked).c_str(), 0700));
        const auto made = folder.Make(Request(kPassPhrase));
        EXPECT_EQ(c.code, made.code);
        EXPECT_EQ("", made.path);
        EXPECT_EQ(c.keyWritten, ModeOf(folder.File("key.pem")) == 0600);
        if (c.code != 19) {
            EXPECT_EQ(-1, ModeOf(folder.File("cert.pem")));
        }
    }
}

TEST_F(CertificateMakerTest, AnOlderWorldReadableFileIsReplacedByAPrivateOne)
{
    // A text that no PEM file holds: Base64 has neither spaces nor '!'.
    for (const char* name : {"key.pem", "cert.pem"})
        ASSERT_EQ(0, std::system(("echo 'old file!' > '" + m_folder.File(name) + "' && chmod 644 '" + m_folder.File(name) + "'").c_str()));
    const auto made = m_folder.Make(Request(kPassPhrase));
    ASSERT_EQ(0, made.code);
    for (const char* name : {"key.pem", "cert.pem"}) {
        EXPECT_EQ(0600, ModeOf(m_folder.File(name))) << name;
        EXPECT_EQ(std::string::npos, ReadFile(m_folder.File(name)).find("old file!")) << name;
    }
}

class CertificateCheckTest : public CertificateMakerTest {};

TEST_F(CertificateCheckTest, RefusesFilesTheWebServerCouldNotLoad)
{
    const auto made = m_folder.Make(Request(kPassPhrase));
    ASSERT_EQ(0, made.code);
    const std::string ownKey = ReadFile(m_folder.File("key.pem"));
    const std::string ownCert = ReadFile(m_folder.File("x509.pem"));
    CertificateMakerFolder other;
    ASSERT_EQ(0, other.Make(Request(kPassPhrase)).code);
    const std::string otherKey = ReadFile(other.File("key.pem"));
    // An EC key and its certificate, from the test's own maker.
    const std::string ecPem = ReadFile(WriteEncryptedPem(other.Folder(), kPassPhrase));
    const std::string ecKey = ecPem.substr(ecPem.find("-----BEGIN ENCRYPTED PRIVATE KEY-----"));

    // The log's words for each: what is wrong with the file.
    const struct {
        const char* what;
        std::string content;
        bool valid;
        const char* problem;
    } cases[] = {
        {"its own key and certificate", ownKey + ownCert, true, ""},
        {"certificate first", ownCert + ownKey, true, ""},
        {"certificate without its key", ownCert, false, " holds no private key"},
        {"key without a certificate", ownKey, false, " holds no certificate"},
        {"another RSA key", otherKey + ownCert, false, " is not that of its certificate"},
        {"an EC key", ecKey + ownCert, false, " is not that of its certificate"},
        {"empty file", "", false, " holds no certificate"},
        {"damaged certificate", ownKey + ownCert.substr(0, ownCert.size() / 2), false, " holds no certificate"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = m_folder.File("check.pem");
        ASSERT_EQ(0, std::system(("rm -f '" + path + "'").c_str()));
        FILE* file = std::fopen(path.c_str(), "w");
        ASSERT_NE(nullptr, file);
        std::fwrite(c.content.data(), 1, c.content.size(), file);
        std::fclose(file);
        EXPECT_EQ(c.valid, CheckCertificate(path, kPassPhrase));
        const std::string problem = CertificateProblem(path, kPassPhrase);
        EXPECT_EQ(c.valid, problem.empty()) << problem;
        EXPECT_NE(std::string::npos, problem.find(c.problem)) << problem;
    }
    EXPECT_FALSE(CheckCertificate(m_folder.File("absent.pem"), kPassPhrase));
    EXPECT_FALSE(CheckCertificate(m_folder.Folder(), kPassPhrase));
}

TEST_F(CertificateCheckTest, TheServerCoreAsksTheWebServer)
{
    const auto made = m_folder.Make(Request(kPassPhrase));
    ASSERT_EQ(0, made.code);
    RegisterHttpServerStarter();
    CDataCertInfo info;
    info.m_strCertPath = made.path;
    info.m_strCertPwd = kPassPhrase;
    EXPECT_TRUE(CServerCore::Instance().CheckCertificate(info));
    EXPECT_TRUE(CHttpServer::IsCertificateValid(made.path, kPassPhrase));
    info.m_strCertPwd = "wrong";
    EXPECT_FALSE(CServerCore::Instance().CheckCertificate(info));
    info.m_strCertPath = m_folder.File("x509.pem");
    info.m_strCertPwd = kPassPhrase;
    EXPECT_FALSE(CServerCore::Instance().CheckCertificate(info));
}

} // namespace
