/*
 * Tests CSettingsManager's global settings: defaults from an empty file, a save and reload of
 * every option, parsing of stored numbers, the default login and its override from the install
 * file, locale-independent numbers, failing writes, and the sizes and round trip of EncryptString.
 * The store loads its file once per process, so each case forks through InChild. The child points
 * the log, install settings and settings store at files in a temporary folder, runs the body, and
 * exits with status 1 if any expectation failed. The parent then reads the file the child left
 * behind.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <exception>
#include <functional>
#include <locale>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "media/devices/SettingsKeys.h"
#include "media/devices/SettingsManager.h"
#include "media/SharedConstants.h"
#include "platform/Functions.h"
#include "platform/InstallSettings.h"
#include "platform/KRSettings.h"
#include "platform/Log.h"
#include "support/TempDir.h"

namespace {

// The settings store loads its file once per process, so every case that needs a store runs
// in a child process that starts from the files in the folder.
class SettingsManagerTest : public ::testing::Test {
protected:
    std::string Config() const { return m_dir.File("config.cfg"); }

    // Runs body in a child whose store starts from configPath; the child reports its own
    // failed expectations, and a non-zero exit status fails the test here.
    void InChild(const std::function<void()>& body, const std::string& configPath = std::string())
    {
        // An empty configPath means config.cfg in the temporary folder.
        const std::string config = configPath.empty() ? Config() : configPath;
        // Flushing before fork keeps the parent's buffered output from being printed a second time
        // by the child.
        fflush(stdout);
        const pid_t pid = fork();
        if (pid == 0) {
            // Initialised only in the child, so each child reads the files as they are at fork
            // time.
            CKRLog::SetLogFileName(m_dir.File("test.log"));
            CInstallSettings::Initialize(utf8_to_utf16(m_dir.File("install.cfg")));
            CKRSettings::Initialize(utf8_to_utf16(config));
            // Nothing may leave the child: it would go on running the parent's tests.
            try {
                body();
            } catch (const std::exception& e) {
                ADD_FAILURE() << "exception: " << e.what();
            } catch (...) {
                ADD_FAILURE() << "unknown exception";
            }
            const bool failed = ::testing::Test::HasFailure();
            // The child's log is printed only on failure, so it appears next to the failed
            // expectations.
            if (failed)
                printf("Log of the child:\n%s\n", media_test::ReadFile(m_dir.File("test.log")).c_str());
            fflush(stdout);
            // _exit skips the atexit handlers and static destructors inherited from the parent.
            // The exit status is the only result the parent reads.
            _exit(failed ? 1 : 0);
        }
        // Polls every 10 ms for 3000 rounds, about 30 seconds, and then kills the child.
        for (int waited = 0; waited < 3000; ++waited) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                // A child ended by a signal fails this check as well.
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child failed";
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        ADD_FAILURE() << "child did not finish";
    }

    media_test::TempDir m_dir;
};

// Digit grouping with a comma, as some process locales have.
struct GroupingNumpunct : std::numpunct<char> {
    char do_thousands_sep() const override { return ','; }
    // The single group size of 3 groups digits in threes.
    std::string do_grouping() const override { return "\3"; }
};

std::string HttpFile(const std::string& values)
{
    return "[Root]\n    [HttpServer]\n" + values + "    [/HttpServer]\n[/Root]\n";
}

TEST_F(SettingsManagerTest, EmptyFileGivesEveryDefaultAndReadingWritesNothing)
{
    // With an empty file, every getter gives its default, and the final check shows that the reads
    // wrote nothing back.
    media_test::WriteFile(Config(), "");
    InChild([] {
        EXPECT_EQ(CSettingsManager::RetrieveMainFolderPath(), GetDefaultMainFolderPathW());
        const std::wstring folder = CSettingsManager::RetrieveMainFolderPath();
        const std::wstring tail = L"/media/KORVELSyncStorage/";
        ASSERT_GE(folder.size(), tail.size());
        EXPECT_EQ(folder.substr(folder.size() - tail.size()), tail);
        EXPECT_EQ(CSettingsManager::RetrieveInterfaceLanguage(), "");
        EXPECT_EQ(CSettingsManager::GetServerName(), GetThisComputerName());

        const CDataServiceOptions service = CSettingsManager::GetServiceOptions();
        EXPECT_EQ(service.m_nPort, 33600);
        EXPECT_TRUE(service.m_bEnable);

        // A default-constructed record has ports 80 and 443, while GetHttpOptions with nothing
        // stored gives 8084 and 8085.
        const CDataHttpOptions record;
        EXPECT_EQ(record.m_nHttpPort, 80);
        EXPECT_EQ(record.m_nHttpsPort, 443);
        const CDataHttpOptions http = CSettingsManager::GetHttpOptions();
        EXPECT_EQ(http.m_nHttpPort, 8084);
        EXPECT_EQ(http.m_nHttpsPort, 8085);
        EXPECT_FALSE(http.m_bUseHttpSSL);
        EXPECT_EQ(http.m_strCertPath, "");
        EXPECT_EQ(http.m_strCertPwd, "");
        EXPECT_EQ(http.m_wstrAdminName, wstrDefaultAdmin);
        EXPECT_EQ(http.m_wstrAdminPwd, wstrDefaultPass);
    });
    EXPECT_EQ(media_test::ReadFile(Config()), "");
}

TEST_F(SettingsManagerTest, EverySettingSurvivesAReload)
{
    const std::string passPhrase = "thirteen-byte"; // 13 bytes: a 32-byte stored value
    const std::wstring adminPwd = L"p\u00e4\u3042";   // 3 characters: 12 bytes, a 16-byte value
    InChild([&] {
        CDataHttpOptions http;
        http.m_nHttpPort = 9001;
        http.m_nHttpsPort = 9002;
        http.m_bUseHttpSSL = true;
        http.m_strCertPath = "/tmp/cert.pem";
        http.m_strCertPwd = passPhrase;
        http.m_wstrAdminName = L"\u0410\u0434\u043c\u0438\u043d";
        http.m_wstrAdminPwd = adminPwd;
        EXPECT_EQ(CSettingsManager::SetHttpOptions(http), 0);

        CDataServiceOptions service;
        service.m_bEnable = false;
        service.m_nPort = 34000;
        EXPECT_EQ(CSettingsManager::SetServiceOptions(service), 0);
        EXPECT_EQ(CSettingsManager::SaveMainFolderPath(L"/srv/\u00e4"), 0);
        EXPECT_EQ(CSettingsManager::SaveInterfaceLanguage("de"), 0);
        EXPECT_EQ(CSettingsManager::SetServerName(L"Server \u3042"), 0);
    });

    InChild([&] {
        const CDataHttpOptions http = CSettingsManager::GetHttpOptions();
        EXPECT_EQ(http.m_nHttpPort, 9001);
        EXPECT_EQ(http.m_nHttpsPort, 9002);
        EXPECT_TRUE(http.m_bUseHttpSSL);
        EXPECT_EQ(http.m_strCertPath, "/tmp/cert.pem");
        EXPECT_EQ(http.m_strCertPwd, passPhrase);
        EXPECT_EQ(http.m_wstrAdminName, L"\u0410\u0434\u043c\u0438\u043d");
        EXPECT_EQ(http.m_wstrAdminPwd, adminPwd);

        const std::string& ns = g_strHttpSettingNameSpace;
        EXPECT_EQ(CKRSettings::GetStdString(g_strUseHttpSSL, ns, ""), "1");
        std::vector<char> stored;
        // Both passwords are stored as binary blobs. Their sizes follow the 16-byte steps shown in
        // EncryptStringTest.
        ASSERT_TRUE(CKRSettings::GetBinary(g_strCertPassword, ns, stored));
        EXPECT_EQ(stored.size(), 32u);
        ASSERT_TRUE(CKRSettings::GetBinary(g_strAdminPassword, ns, stored));
        EXPECT_EQ(stored.size(), 16u);

        const CDataServiceOptions service = CSettingsManager::GetServiceOptions();
        EXPECT_FALSE(service.m_bEnable);
        EXPECT_EQ(service.m_nPort, 34000);
        EXPECT_EQ(CSettingsManager::RetrieveMainFolderPath(), L"/srv/\u00e4");
        EXPECT_EQ(CSettingsManager::RetrieveInterfaceLanguage(), "de");
        EXPECT_EQ(CSettingsManager::GetServerName(), L"Server \u3042");
    });

    const std::string file = media_test::ReadFile(Config());
    // The pass phrase must not appear anywhere in the file as plain text.
    EXPECT_EQ(file.find(passPhrase), std::string::npos);
    EXPECT_NE(file.find("{HttpPort} = \"9001\""), std::string::npos);
    EXPECT_NE(file.find("{Port} = \"34000\""), std::string::npos);
    EXPECT_NE(file.find("{Enable} = \"0\""), std::string::npos);
}

TEST_F(SettingsManagerTest, StoredNumbersThatDoNotParseGiveTheirDefaults)
{
    struct Case {
        const char* text;
        int port;
    };
    // Each stored text is paired with the port expected back. A leading number is kept even with
    // trailing letters or a leading space. No number, an empty value, a negative value or one
    // beyond int gives 8084, while 0 is kept.
    const std::vector<Case> cases = {
        {"abc", 8084}, {"8090x", 8090}, {" 42", 42}, {"", 8084},
        {"99999999999", 8084}, {"-5", 8084}, {"4294967295", 8084}, {"0", 0},
    };
    for (const auto& c : cases) {
        // Each case rewrites the file before its own child, because a child reads the file only
        // once, at start.
        media_test::WriteFile(Config(), HttpFile(std::string("        {HttpPort} = \"") + c.text + "\"\n"));
        InChild([&] { EXPECT_EQ(CSettingsManager::GetHttpOptions().m_nHttpPort, c.port) << c.text; });
    }

    // A port of -1 gives 33600, and an Enable value of "true" reads as enabled.
    media_test::WriteFile(Config(), "[Root]\n    [Service]\n        {Port} = \"-1\"\n        {Enable} = \"true\"\n"
                                    "    [/Service]\n[/Root]\n");
    InChild([] {
        const CDataServiceOptions service = CSettingsManager::GetServiceOptions();
        EXPECT_EQ(service.m_nPort, 33600);
        EXPECT_TRUE(service.m_bEnable);
    });
}

TEST_F(SettingsManagerTest, EmptyStoredLoginGivesTheDefaultPair)
{
    InChild([] {
        CDataHttpOptions http;
        // Saved with the record's default name and the password "ignored". A binary password is
        // stored, yet reading gives chief and quib; once the name is chief, the stored password
        // other comes back.
        http.m_wstrAdminPwd = L"ignored";
        EXPECT_EQ(CSettingsManager::SetHttpOptions(http), 0);
        std::vector<char> stored;
        EXPECT_TRUE(CKRSettings::GetBinary(g_strAdminPassword, g_strHttpSettingNameSpace, stored));
        const CDataHttpOptions read = CSettingsManager::GetHttpOptions();
        EXPECT_EQ(read.m_wstrAdminName, L"chief");
        EXPECT_EQ(read.m_wstrAdminPwd, L"quib");

        http.m_wstrAdminName = L"chief";
        http.m_wstrAdminPwd = L"other";
        EXPECT_EQ(CSettingsManager::SetHttpOptions(http), 0);
        EXPECT_EQ(CSettingsManager::GetHttpOptions().m_wstrAdminPwd, L"other");
    });
}

TEST_F(SettingsManagerTest, InstallationSetsTheDefaultLogin)
{
    // The install file's login takes the place of the built-in pair when the stored admin name is
    // empty.
    media_test::WriteFile(m_dir.File("install.cfg"),
                          "[Root]\n    [Install]\n        {DefaultAdminName} = \"b\xc3\xb6ss\"\n"
                          "        {DefaultAdminPwd} = \"s3cret\"\n    [/Install]\n[/Root]\n");
    media_test::WriteFile(Config(), HttpFile("        {AdminName} = \"\"\n"));
    InChild([] {
        EXPECT_EQ(CSettingsManager::GetDefaultAdminName(), L"b\u00f6ss");
        const CDataHttpOptions http = CSettingsManager::GetHttpOptions();
        EXPECT_EQ(http.m_wstrAdminName, L"b\u00f6ss");
        EXPECT_EQ(http.m_wstrAdminPwd, L"s3cret");
    });

    // An installation that names no login keeps the built-in pair in force.
    media_test::WriteFile(m_dir.File("install.cfg"),
                          "[Root]\n    [Install]\n        {DefaultAdminName} = \"\"\n"
                          "        {DefaultAdminPwd} = \"\"\n    [/Install]\n[/Root]\n");
    InChild([] {
        const CDataHttpOptions http = CSettingsManager::GetHttpOptions();
        EXPECT_EQ(http.m_wstrAdminName, wstrDefaultAdmin);
        EXPECT_EQ(http.m_wstrAdminPwd, wstrDefaultPass);
    });
    // Neither child wrote the built-in name into the config file.
    EXPECT_EQ(media_test::ReadFile(Config()).find("chief"), std::string::npos);
}

TEST_F(SettingsManagerTest, NumbersIgnoreTheProcessLocaleAndNegativePortsTakeTheDefault)
{
    InChild([] {
        // The grouping locale is set before any save, so both the writes and the reads of numbers
        // run under it.
        std::locale::global(std::locale(std::locale::classic(), new GroupingNumpunct));
        CDataServiceOptions service;
        service.m_nPort = 33600;
        EXPECT_EQ(CSettingsManager::SetServiceOptions(service), 0);
        CDataHttpOptions http;
        // A port of -1 is written to the file as 8084.
        http.m_nHttpPort = -1;
        http.m_nHttpsPort = 44300;
        EXPECT_EQ(CSettingsManager::SetHttpOptions(http), 0);
    });
    const std::string file = media_test::ReadFile(Config());
    EXPECT_NE(file.find("{Port} = \"33600\""), std::string::npos) << file;
    EXPECT_NE(file.find("{HttpPort} = \"8084\""), std::string::npos) << file;
    EXPECT_NE(file.find("{HttpsPort} = \"44300\""), std::string::npos) << file;

    InChild([] {
        std::locale::global(std::locale(std::locale::classic(), new GroupingNumpunct));
        EXPECT_EQ(CSettingsManager::GetServiceOptions().m_nPort, 33600);
        EXPECT_EQ(CSettingsManager::GetHttpOptions().m_nHttpsPort, 44300);
    });
}

TEST_F(SettingsManagerTest, UnwritableFileAnswers1002AndKeepsTheValueInMemory)
{
    // The missing folder makes every save fail.
    const std::string config = m_dir.File("missing/config.cfg");
    InChild(
        [] {
            EXPECT_EQ(CSettingsManager::SetServerName(L"Kept"), 1002);
            // The value still comes back from memory after the failed write.
            EXPECT_EQ(CSettingsManager::GetServerName(), L"Kept");
            EXPECT_EQ(CSettingsManager::SaveInterfaceLanguage("fr"), 1002);
            EXPECT_EQ(CSettingsManager::SaveMainFolderPath(L"/x"), 1002);
            CDataServiceOptions service;
            service.m_nPort = 40000;
            EXPECT_EQ(CSettingsManager::SetServiceOptions(service), 1002);
            EXPECT_EQ(CSettingsManager::GetServiceOptions().m_nPort, 40000);
            EXPECT_EQ(CSettingsManager::SetHttpOptions(CDataHttpOptions()), 1002);
        },
        config);
}

TEST(EncryptStringTest, StoredSizesAndRoundTrip)
{
    // Sizes step by 16 bytes: empty text and 12 bytes both give 16, while 16 bytes give 32. With
    // 4-byte wide characters, abc gives 16 and abcd gives 32.
    const std::vector<char> empty = EncryptString(std::wstring());
    EXPECT_EQ(empty.size(), 16u);
    EXPECT_EQ(DecryptString<std::wstring>(empty), L"");
    EXPECT_EQ(EncryptString(std::wstring(L"abc")).size(), 16u);
    EXPECT_EQ(EncryptString(std::wstring(L"abcd")).size(), 32u);

    const std::wstring text = L"\U0010FFFD\u3042x";
    EXPECT_EQ(DecryptString<std::wstring>(EncryptString(text)), text);
    // The same text encrypts to the same bytes every time.
    EXPECT_EQ(EncryptString(text), EncryptString(text));

    // Five bytes: one whole character, one byte dropped.
    const std::vector<char> five = CCrypter::EncryptData({'a', 0, 0, 0, 'b'}, CCrypter::eBufferKeyDefault);
    EXPECT_EQ(DecryptString<std::wstring>(five), L"a");
    // Fifteen bytes, less than one block, are expected to decrypt to an empty string.
    EXPECT_EQ(DecryptString<std::wstring>(std::vector<char>(15, 'x')), L"");
}

} // namespace
