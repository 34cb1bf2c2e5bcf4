/*
 * Starts the real service as its own process on free loopback ports and drives the web page's
 * requests against it, checking the exact replies, the status, the settings file and the log.
 * StartService writes the settings file before each start. It must come first in every test, since
 * it sets the ports and the session cookie that Ask, Status, Pin and LogIn rely on. Sync clients
 * opened on the service port show how devices are let in. Other tests move, replace or remount the
 * main folder to check how the lost-storage state is shown and cleared.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <regex>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <boost/filesystem/operations.hpp>

#include "common/LocalUser.h"
#include "common/LoopDrive.h"
#include "common/ServiceProcess.h"
#include "common/SyncTestClient.h"
#include "support/WebClient.h"
#include "web/HttpServer.h"
#include "web/base64.h"

using namespace web_testing;
using testing_support::ReadWholeFile;
using testing_support::ServiceProcess;

namespace {

// Sent with every request that stands for the page itself. Without it, changes and the PIN request
// get the failure reply and change nothing, as the other-site test shows.
const char kOwnPage[] = "X-Requested-With: XMLHttpRequest\r\n";

// A wide text as the settings file holds it: four little-endian bytes a character, quotes doubled.
std::string WideValue(const std::u32string& text)
{
    // Each character becomes four bytes, lowest first. For example 'K' (0x4B) gives 4B 00 00 00,
    // so plain text read this way is not the same value.
    std::string bytes;
    for (char32_t c : text) {
        for (int shift = 0; shift < 32; shift += 8) {
            const char byte = static_cast<char>((static_cast<std::uint32_t>(c) >> shift) & 0xFF);
            bytes += byte;
            // Only a byte equal to a double quote is doubled, whether it is a character's low byte
            // or lies inside a wider one.
            if (byte == '"')
                bytes += byte;
        }
    }
    return bytes;
}

std::string PercentEncoded(const std::string& text)
{
    // Every byte is encoded, letters too, so the handler's decoding is exercised over the whole
    // text and not only over its special characters.
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        out += '%';
        out += hex[c >> 4];
        out += hex[c & 0x0F];
    }
    return out;
}

std::string Basic(const std::string& credentials)
{
    // Basic credentials are the login and password joined by a colon, then base64 encoded, and
    // returned as one whole header line.
    return "Authorization: Basic " +
           base64_encode(reinterpret_cast<const unsigned char*>(credentials.data()), credentials.size()) + "\r\n";
}

struct ServiceSetup {
    // Written as the Enable value of the Service section.
    bool enabled = false;
    // When false, no folder exists at the main folder's path at start-up, so the service starts in
    // the lost state.
    bool createMainFolder = true;
    // Inserted as they stand inside the Media section, so a test can set the language, the server
    // name or the main folder.
    std::string mediaLines = "        {InterfaceLanguage} = \"de\"\n";
};

// The real service on free loopback ports, and one login session with it.
class WebRequestsTest : public ::testing::Test {
protected:
    void StartService(const ServiceSetup& setup = ServiceSetup())
    {
        m_webPort = testing_support::FreeLoopbackPort();
        m_servicePort = testing_support::FreeLoopbackPort();
        // The web port goes under HttpServer and the sync port under Service, both as quoted
        // decimal text.
        m_service.WriteConfig("[Root]\n    [Media]\n" + setup.mediaLines + "    [/Media]\n    [Service]\n"
                              "        {Port} = \"" + std::to_string(m_servicePort) + "\"\n"
                              "        {Enable} = \"" + (setup.enabled ? "1" : "0") + "\"\n"
                              "    [/Service]\n    [HttpServer]\n"
                              "        {HttpPort} = \"" + std::to_string(m_webPort) + "\"\n"
                              "    [/HttpServer]\n[/Root]\n");
        // Made before the launch, so the service finds its folder present when it starts.
        if (setup.createMainFolder)
            mkdir(MainFolder().c_str(), 0755);
        Launch();
    }
    // The service killed and started again on its configuration, with a new log and session.
    void Restart()
    {
        m_service.Kill();
        // Removing the old log keeps WaitForLog after the restart from matching the start-up lines
        // of the first run.
        ASSERT_EQ(0, unlink(m_service.LogFile().c_str()));
        Launch();
    }
    void Launch()
    {
        m_service.Start();
        // Start-up is over once the listener runs (the server id is stored just before).
        ASSERT_TRUE(m_service.WaitForLog("Listener thread is initiated successfully.")) << m_service.ReadLog();
        // Polls every 20 ms, up to 250 times, so the web port has about five seconds to start
        // accepting.
        for (int i = 0; i < 250 && !PortAccepts(m_webPort); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_TRUE(PortAccepts(m_webPort)) << m_service.ReadLog();
        // Each launch logs in again, so after a restart m_cookie holds the new session.
        m_cookie = LogIn("chief:quib");
        ASSERT_FALSE(m_cookie.empty());
    }

    std::string MainFolder() const { return m_service.Prefix() + "/media/KORVELSyncStorage"; }
    std::string ConfigFile() const { return m_service.ConfigDir() + "/config.cfg"; }

    std::string Exchange(const std::string& target, const std::string& headers) const
    {
        // One plain, unencrypted request and the whole reply, headers included.
        return PlainExchange(m_webPort, GetRequest(m_webPort, target, headers));
    }
    // The body of a request made the way the page makes it.
    std::string Ask(const std::string& target) const
    {
        const std::string reply = Exchange(target, m_cookie + kOwnPage);
        // The reply has to begin with the fixed header block of page replies. Position 0 proves
        // nothing comes before it.
        EXPECT_EQ(0u, reply.find(CHttpServer::ajax_reply_start)) << target << "\n" << reply;
        return BodyOf(reply);
    }
    // The cookie header of a new session, or empty when the pair is refused.
    std::string LogIn(const std::string& credentials) const
    {
        std::smatch match;
        const std::string reply = Exchange("/", Basic(credentials));
        // A session id is 32 lower-case hex digits. The returned header line can be appended to
        // another request's headers.
        static const std::regex cookie("Set-Cookie: (session=[0-9a-f]{32});");
        return std::regex_search(reply, match, cookie) ? "Cookie: " + match[1].str() + "\r\n" : std::string();
    }
    // Asked with no cookie and no page header: the status is answered without a session.
    std::string Status() const { return BodyOf(Exchange("/query_status", "")); }
    std::string Pin() const
    {
        std::smatch match;
        const std::string body = Ask("/ajax_get_authinfo");
        // Empty when the reply holds no four-digit PIN.
        return std::regex_search(body, match, std::regex("PIN:'(\\d{4})'")) ? match[1].str() : std::string();
    }

    ServiceProcess m_service;
    int m_webPort = 0;
    int m_servicePort = 0;
    std::string m_cookie;
};

TEST_F(WebRequestsTest, StatusSettingsAndDefaultsAnswerExactly)
{
    // The name holds a non-ASCII letter, an apostrophe and double quotes, so the reply shows both
    // its UTF-8 form and its escaping.
    StartService({false, true, "        {ServerName} = \"" + WideValue(U"K\u00f6rvel's \"box\"") + "\"\n"
                               "        {InterfaceLanguage} = \"de\"\n"});

    // The query string on the status request changes nothing in the answer.
    EXPECT_EQ(CHttpServer::ajax_reply_start + "[{'bZadivUzedStarted':'false','ServerState':'2'}]",
              Exchange("/query_status?x=1", ""));
    EXPECT_EQ("[{MainFolder:'" + MainFolder() + "/',InterfaceLanguage:'de',ServerName:'K\xc3\xb6rvel\\'s \"box\"'}]",
              Ask("/ajax_get_msettings"));
    EXPECT_EQ("[{Languages:'en,de,fi,pl,ru,tr,fr,cs,sv,zh-rCN,zh-rTW',Version:'1.0.0.0001(pr. 4.0)',State:'2',"
              "OS:'LINUX'}]",
              Ask("/ajax_get_defaults"));
    EXPECT_EQ("0", Ask("/ajax_check_updates"));
}

TEST_F(WebRequestsTest, EveryAuthInfoRequestDrawsANewPin)
{
    StartService();
    std::set<std::string> pins;
    for (int i = 0; i < 3; ++i) {
        std::smatch match;
        const std::string body = Ask("/ajax_get_authinfo");
        // The first digit is 1 to 9, so every PIN has four significant digits.
        static const std::regex pattern(R"(\[\{Login:'chief',Password:'',PIN:'([1-9]\d{3})'\}\])");
        ASSERT_TRUE(std::regex_match(body, match, pattern)) << body;
        pins.insert(match[1].str());
        // The 1010 ms pause puts each ask in a later second than the one before.
        std::this_thread::sleep_for(std::chrono::milliseconds(1010));
    }
    // More than one distinct PIN is expected, not three, since two draws may still match by
    // chance.
    EXPECT_GT(pins.size(), 1u);
}

TEST_F(WebRequestsTest, OnlyTheNewestPinPairsAndSyncingDevicesShowInTheStatus)
{
    ServiceSetup setup;
    setup.enabled = true;
    StartService(setup);
    // PINs are drawn per second: wait for a newer one that differs.
    const std::string stale = Pin();
    std::string pin;
    for (int i = 0; i < 5 && (pin.empty() || pin == stale); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1010));
        pin = Pin();
    }
    ASSERT_NE(stale, pin);

    const testing_support::TestDevice first{"Phone's \"A\"", "aa:bb:cc:dd:ee:01"};
    const testing_support::TestDevice second{"Tablet", "aa:bb:cc:dd:ee:02"};
    testing_support::SyncTestClient a;
    // From another address: an address has one compared try of each PIN read.
    ASSERT_EQ(0, a.Open(m_servicePort, 1, "127.0.0.2"));
    // The PIN read before the newest one no longer pairs, and the client is refused with 2003.
    EXPECT_EQ(2003, a.Authorise(first, stale));
    a.Close();
    // After closing, the same client pairs with the newest PIN. A second client pairs with the
    // same PIN after it.
    ASSERT_TRUE(a.OpenAuthorised(m_servicePort, 1, first, pin));
    testing_support::SyncTestClient b;
    ASSERT_TRUE(b.OpenAuthorised(m_servicePort, 1, second, pin));

    // Both devices' names are listed, with the apostrophe escaped as in every single-quoted value.
    EXPECT_EQ("[{'bZadivUzedStarted':'true','ServerState':'1', 'Devices':['Phone\\'s \"A\"','Tablet']}]", Status());
    a.Close();
    std::string status;
    // The service notices a closed device some time later, so the status is polled up to 250 times
    // at 20 ms until the name is gone.
    for (int i = 0; i < 250 && (status = Status()).find("Phone") != std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ("[{'bZadivUzedStarted':'true','ServerState':'1', 'Devices':['Tablet']}]", status);
    b.Close();
    for (int i = 0; i < 250 && (status = Status()).find("Tablet") != std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // With no device left, the Devices list disappears and ServerState goes from 1 back to 0.
    EXPECT_EQ("[{'bZadivUzedStarted':'true','ServerState':'0'}]", status);
}

TEST_F(WebRequestsTest, MediaSyncSwitchNeedsItsParameterAndTakesOnlyTrueInCapitals)
{
    StartService();
    const struct {
        const char* query;
        const char* answer;
        const char* status;
    } steps[] = {
        {"", "[{Result:'1',State:'2'}]", "'false','ServerState':'2'"},
        {"?SetZadivUzedEnabled=true", "[{Result:'0',State:'2'}]", "'false','ServerState':'2'"},
        {"?SetZadivUzedEnabled=TRUE", "[{Result:'0',State:'0'}]", "'true','ServerState':'0'"},
        {"?SetZadivUzedEnabled=TRUE", "[{Result:'0',State:'0'}]", "'true','ServerState':'0'"},
        {"?Other=FALSE", "[{Result:'1',State:'0'}]", "'true','ServerState':'0'"},
        {"?SetZadivUzedEnabled=", "[{Result:'0',State:'2'}]", "'false','ServerState':'2'"},
    };
    // Traced in order: no parameter answers 1 and changes nothing. Lower-case true is taken as
    // off. Only TRUE turns it on, and repeating it keeps it on. An unknown parameter answers 1. An
    // empty value turns it off.
    for (const auto& step : steps) {
        SCOPED_TRACE(step.query);
        EXPECT_EQ(step.answer, Ask(std::string("/ajax_zadivuzed_control") + step.query));
        EXPECT_EQ(std::string("[{'bZadivUzedStarted':") + step.status + "}]", Status());
    }
    // The last step switched off, and the settings file records Enable as 0.
    EXPECT_NE(std::string::npos, ReadWholeFile(ConfigFile()).find("{Enable} = \"0\""));
}

TEST_F(WebRequestsTest, LoginRedirectCarriesTheSwitchThroughToTheHandler)
{
    StartService();
    const std::string target = "/ajax_zadivuzed_control?SetZadivUzedEnabled=TRUE";
    // Credentials sent with the page header bring a 302 with a new session, and the handler does
    // not run.
    const std::string redirect = Exchange(target, Basic("chief:quib") + kOwnPage);
    ASSERT_EQ(302, StatusOf(redirect)) << redirect;
    std::smatch match;
    ASSERT_TRUE(std::regex_search(redirect, match, std::regex("Set-Cookie: (session=[0-9a-f]{32});")));
    const std::string cookie = "Cookie: " + match[1].str() + "\r\n";
    // The Location keeps the whole target with its query, so following it with the new cookie runs
    // the switch.
    ASSERT_TRUE(std::regex_search(redirect, match, std::regex("Location: http://127\\.0\\.0\\.1:\\d+(/\\S*)\r\n")));
    EXPECT_EQ(target, match[1].str());
    // The redirect alone switched nothing.
    EXPECT_EQ("[{'bZadivUzedStarted':'false','ServerState':'2'}]", Status());

    EXPECT_EQ(CHttpServer::ajax_reply_start + "[{Result:'0',State:'0'}]",
              Exchange(match[1].str(), cookie + kOwnPage));
    EXPECT_EQ("[{'bZadivUzedStarted':'true','ServerState':'0'}]", Status());
}

TEST_F(WebRequestsTest, ChangesFromAnotherSiteAreRefusedAndChangeNothing)
{
    StartService();
    const std::string before = ReadWholeFile(ConfigFile());
    for (const char* target :
         {"/ajax_zadivuzed_control?SetZadivUzedEnabled=TRUE", "/ajax_change_servername?newname=evil",
          "/ajax_change_language?InterfaceLanguage=fi", "/ajax_change_auth?Login=evil&Password=evil",
          "/ajax_get_authinfo"}) {
        SCOPED_TRACE(target);
        // Without the page header, each change and the PIN request answer the fixed failure 1.
        EXPECT_EQ(CHttpServer::ajax_reply_start + "1", Exchange(target, m_cookie));
    }
    EXPECT_EQ("[{'bZadivUzedStarted':'false','ServerState':'2'}]", Status());
    EXPECT_EQ(before, ReadWholeFile(ConfigFile()));
    // The login and password sent in the refused request were not stored.
    EXPECT_TRUE(LogIn("evil:evil").empty());
}

TEST_F(WebRequestsTest, ServerNameOfHostileTextRoundTripsAsAnEscapedString)
{
    StartService();
    // It holds an apostrophe, a backslash, a percent sign, HTML, double quotes, two- and
    // three-byte UTF-8 and a literal %41 that must survive one decoding unchanged.
    const std::string hostile = "it's \\ 100% <b>bold</b> \"q\" \xc3\xa9\xe6\xbc\xa2 %41";
    EXPECT_EQ("0", Ask("/ajax_change_servername?newname=" + PercentEncoded(hostile)));
    const std::string shown = "ServerName:'it\\'s \\\\ 100% <b>bold</b> \"q\" \xc3\xa9\xe6\xbc\xa2 %41'}]";
    const std::string settings = Ask("/ajax_get_msettings");
    // The name is the last field, so the shown part must end the body. Its position equals the
    // size difference only when it is a suffix.
    EXPECT_EQ(settings.size() - shown.size(), settings.find(shown)) << settings;

    const std::string stored = ReadWholeFile(ConfigFile());
    EXPECT_EQ("0", Ask("/ajax_change_servername?newname=" + PercentEncoded(hostile)));
    // An empty name answers 0 yet leaves the name as it was, as the settings and file checks below
    // confirm.
    EXPECT_EQ("0", Ask("/ajax_change_servername?newname="));
    // A missing or misnamed parameter answers 1.
    EXPECT_EQ("1", Ask("/ajax_change_servername"));
    EXPECT_EQ("1", Ask("/ajax_change_servername?name=x"));
    EXPECT_EQ(settings, Ask("/ajax_get_msettings"));
    EXPECT_EQ(stored, ReadWholeFile(ConfigFile()));
}

TEST_F(WebRequestsTest, LanguageIsStoredAsGivenAndAnAbsentOneChangesNothing)
{
    StartService();
    const std::string prefix = "[{MainFolder:'" + MainFolder() + "/',InterfaceLanguage:'";
    // The language is stored as given, without checking it against the offered list.
    EXPECT_EQ("0", Ask("/ajax_change_language?InterfaceLanguage=zh-rTW"));
    EXPECT_EQ(0u, Ask("/ajax_get_msettings").find(prefix + "zh-rTW'"));
    EXPECT_EQ("1", Ask("/ajax_change_language"));
    EXPECT_EQ(0u, Ask("/ajax_get_msettings").find(prefix + "zh-rTW'"));
    // An empty value is taken and stored as empty, while a missing parameter answered 1 and kept
    // the earlier value.
    EXPECT_EQ("0", Ask("/ajax_change_language?InterfaceLanguage="));
    EXPECT_EQ(0u, Ask("/ajax_get_msettings").find(prefix + "'"));
}

TEST_F(WebRequestsTest, LoginChangeRefusesEmptyValuesAndAppliesOnlyAStoredPair)
{
    StartService();
    const std::string before = ReadWholeFile(ConfigFile());
    // Each of these values is missing, empty or not valid UTF-8 (%FF), and each answers 1 with the
    // file left as it was.
    for (const char* query : {"", "?Login=boss", "?Password=pw", "?Login=&Password=pw", "?Login=boss&Password=",
                              "?Login=%FF&Password=pw"}) {
        SCOPED_TRACE(query);
        EXPECT_EQ("1", Ask(std::string("/ajax_change_auth") + query));
    }
    EXPECT_EQ(before, ReadWholeFile(ConfigFile()));
    EXPECT_FALSE(LogIn("chief:quib").empty());

    // The password decodes to p:w é&amp;, and &amp; then becomes &, giving p:w é&. A colon is
    // allowed in the password.
    EXPECT_EQ("0", Ask("/ajax_change_auth?Login=boss&Password=" + PercentEncoded("p:w \xc3\xa9&amp;")));
    EXPECT_TRUE(LogIn("chief:quib").empty());
    EXPECT_FALSE(LogIn("boss:p:w \xc3\xa9&").empty());
    EXPECT_EQ(0u, Ask("/ajax_get_authinfo").find("[{Login:'boss',Password:'',PIN:'"));
    // The password text itself does not appear in the settings file.
    EXPECT_EQ(std::string::npos, ReadWholeFile(ConfigFile()).find("p:w"));

    // A settings file that cannot be written: the code says so and the pair in force stays.
    ASSERT_EQ(0, std::remove(ConfigFile().c_str()));
    // A folder at the settings file's path makes every later write of it fail.
    ASSERT_EQ(0, mkdir(ConfigFile().c_str(), 0755));
    // A failed write answers 1002 for a login change and for a language change alike.
    EXPECT_EQ("1002", Ask("/ajax_change_auth?Login=other&Password=pw"));
    EXPECT_EQ("1002", Ask("/ajax_change_language?InterfaceLanguage=fi"));
    EXPECT_TRUE(LogIn("other:pw").empty());
    EXPECT_FALSE(LogIn("boss:p:w \xc3\xa9&").empty());
}

TEST_F(WebRequestsTest, ALoginChangeEndsEverySessionButTheOneThatMadeIt)
{
    StartService();
    const std::string other = LogIn("chief:quib");
    ASSERT_FALSE(other.empty());
    const std::string settings = "/ajax_get_msettings";
    // A change that is refused ends nothing.
    EXPECT_EQ("1", Ask("/ajax_change_auth?Login=boss"));
    // A refused change leaves the other session working.
    EXPECT_EQ(200, StatusOf(Exchange(settings, other)));

    EXPECT_EQ("0", Ask("/ajax_change_auth?Login=boss&Password=pw"));
    // After a successful change the other session gets the login challenge, even when it also
    // sends the old pair in Basic.
    EXPECT_EQ(LoginChallenge(""), Exchange(settings, other));
    EXPECT_EQ(LoginChallenge(""), Exchange(settings, other + Basic("chief:quib")));
    EXPECT_EQ(0u, Ask(settings).find("[{MainFolder:'"));
    EXPECT_EQ("0", Ask("/ajax_check_updates"));
    const std::string fresh = LogIn("boss:pw");
    ASSERT_FALSE(fresh.empty());
    EXPECT_EQ(200, StatusOf(Exchange(settings, fresh)));
    // The session that made the change stays valid, as does a session made with the new pair.
    EXPECT_EQ(200, StatusOf(Exchange(settings, m_cookie)));
}

TEST_F(WebRequestsTest, NoCredentialReachesTheLogWhateverItsBytes)
{
    StartService();
    const std::string marks[] = {"Sesame", "Hidden", "Fresh"};
    // Basic credentials that are not valid UTF-8, in the password or the login, get the plain
    // login challenge.
    EXPECT_EQ(LoginChallenge(), Exchange("/", Basic("chief:\xff\xfe" "Sesame")));
    EXPECT_EQ(LoginChallenge(), Exchange("/", Basic("\xc3(Sesame:quib")));
    // %FF, a lone lead byte %C3 and the encoded surrogate ED A0 80 are not valid UTF-8, so both
    // changes are refused.
    EXPECT_EQ("1", Ask("/ajax_change_auth?Login=%FFHidden&Password=Hidden%C3"));
    EXPECT_EQ("1", Ask("/ajax_change_auth?Login=Hidden&Password=%ED%A0%80Hidden"));
    EXPECT_EQ("0", Ask("/ajax_change_auth?Login=Fresh&Password=Fresh%E2%82%AC"));
    EXPECT_FALSE(LogIn("Fresh:Fresh\xe2\x82\xac").empty());

    const std::string log = m_service.ReadLog();
    for (const std::string& mark : marks)
        EXPECT_EQ(std::string::npos, log.find(mark)) << log;
    // No line mentioning a conversion is logged either.
    EXPECT_EQ(std::string::npos, log.find("convert")) << log;
}

TEST_F(WebRequestsTest, RecreatingALostMainFolderClearsTheStorageLostState)
{
    ServiceSetup setup;
    setup.enabled = true;
    setup.createMainFolder = false;
    StartService(setup);
    // Started with sync on and no folder at the path, the status shows state 5.
    EXPECT_EQ("[{'bZadivUzedStarted':'true','ServerState':'5'}]", Status());
    EXPECT_EQ("0", Ask("/ajax_recreate_mainfolder"));
    struct stat info;
    // The folder is made at the configured path as a directory.
    EXPECT_EQ(0, stat(MainFolder().c_str(), &info));
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ("[{'bZadivUzedStarted':'true','ServerState':'0'}]", Status());
}

TEST_F(WebRequestsTest, AMissingMainFolderShowsAtOnceAndItsReturnClearsTheLossByItself)
{
    ServiceSetup setup;
    setup.enabled = true;
    StartService(setup);
    const std::string away = MainFolder() + ".away";
    const std::string found = "Storage folder is found again: " + MainFolder();
    // Counts each found-again line by searching again one character past each match.
    const auto foundLines = [&] {
        const std::string log = m_service.ReadLog();
        size_t count = 0;
        for (size_t at = log.find(found); at != std::string::npos; at = log.find(found, at + 1))
            ++count;
        return count;
    };
    EXPECT_EQ("[{'bZadivUzedStarted':'true','ServerState':'0'}]", Status());

    // Moved away while no device is connected: the next status says so.
    ASSERT_EQ(0, rename(MainFolder().c_str(), away.c_str()));
    EXPECT_EQ("[{'bZadivUzedStarted':'true','ServerState':'5'}]", Status());
    ASSERT_EQ(0, rename(away.c_str(), MainFolder().c_str()));
    // Two statuses after the return log the found-again line once, not once per status.
    EXPECT_EQ("[{'bZadivUzedStarted':'true','ServerState':'0'}]", Status());
    EXPECT_EQ("[{'bZadivUzedStarted':'true','ServerState':'0'}]", Status());
    EXPECT_EQ(1u, foundLines()) << m_service.ReadLog();

    // Found missing by a device, then back: the next device is let in without the page.
    ASSERT_EQ(0, rename(MainFolder().c_str(), away.c_str()));
    testing_support::SyncTestClient refused;
    // A device opening while the folder is away is refused with 103.
    EXPECT_EQ(103, refused.Open(m_servicePort, 1));
    ASSERT_EQ(0, rename(away.c_str(), MainFolder().c_str()));
    testing_support::SyncTestClient admitted;
    // After the folder's return the next device gets in without a recreate from the page, and a
    // second found-again line is logged.
    EXPECT_EQ(0, admitted.Open(m_servicePort, 1));
    EXPECT_EQ("[{'bZadivUzedStarted':'true','ServerState':'0'}]", Status());
    EXPECT_EQ(2u, foundLines());

    // With media synchronisation off, the folder's return gives back the stopped state.
    EXPECT_EQ("[{Result:'0',State:'2'}]", Ask("/ajax_zadivuzed_control?SetZadivUzedEnabled=FALSE"));
    ASSERT_EQ(0, rename(MainFolder().c_str(), away.c_str()));
    EXPECT_EQ("[{'bZadivUzedStarted':'false','ServerState':'5'}]", Status());
    ASSERT_EQ(0, rename(away.c_str(), MainFolder().c_str()));
    // With sync off, the return gives state 2, the same state as before the loss.
    EXPECT_EQ("[{'bZadivUzedStarted':'false','ServerState':'2'}]", Status());
}

// What comes to the main folder's path after the folder went: the folder itself, or another that
// an ordinary user who owns the folder above makes there (a drive's mount point folder, say).
struct ReturnCase {
    // The case's label, used for its test name and in failure messages.
    const char* what;
    // Restarts the service while the folder is away, so the loss must be recognised from a fresh
    // start.
    bool restartWhileAway;
    // True when the moved folder itself comes back; false when a new folder is made at the path by
    // another user.
    bool lostFolderBack;
    const char* otherFolder; // the page's word for another folder, or null
};

// Lets gtest print a case by its label.
std::ostream& operator<<(std::ostream& out, const ReturnCase& c) { return out << c.what; }

class MainFolderReturn : public WebRequestsTest, public ::testing::WithParamInterface<ReturnCase> {
};

TEST_P(MainFolderReturn, OnlyTheFolderThatWasLostClearsTheLossByItself)
{
    const ReturnCase& c = GetParam();
    uid_t uid = 0;
    gid_t gid = 0;
    // Only the cases with another folder need an ordinary user, and they are skipped when none can
    // be made.
    if (!c.lostFolderBack && !testing_support::OrdinaryUser(uid, gid))
        GTEST_SKIP() << "no ordinary local user can be made";
    ServiceSetup setup;
    setup.enabled = true;
    StartService(setup);
    // The listener has bound its port, and the state is set, once discovery, which it starts next, runs.
    const char discovery[] = "UDP Thread is waiting for packets...";
    ASSERT_TRUE(m_service.WaitForLog(discovery)) << m_service.ReadLog();
    const std::string ready = "[{'bZadivUzedStarted':'true','ServerState':'0'}]";
    EXPECT_EQ(ready, Status());

    const std::string away = m_service.Prefix() + "/away";
    // The folder moves beside the media folder, out of the main folder's path.
    ASSERT_EQ(0, rename(MainFolder().c_str(), away.c_str()));
    EXPECT_EQ("[{'bZadivUzedStarted':'true','ServerState':'5'}]", Status());
    if (c.restartWhileAway) {
        // ASSERT_NO_FATAL_FAILURE stops this test when an assertion inside Restart failed, since
        // such a failure only returns from Restart.
        ASSERT_NO_FATAL_FAILURE(Restart());
        ASSERT_TRUE(m_service.WaitForLog(discovery)) << m_service.ReadLog();
    }
    if (c.lostFolderBack) {
        ASSERT_EQ(0, rename(away.c_str(), MainFolder().c_str()));
        EXPECT_EQ(ready, Status());
        testing_support::SyncTestClient admitted;
        EXPECT_EQ(0, admitted.Open(m_servicePort, 1));
        return;
    }

    const std::string media = m_service.Prefix() + "/media";
    // Mode 0711 on the prefix and its parent lets the ordinary user pass through to media, which
    // it then owns.
    for (const std::string& above : {m_service.Prefix() + "/..", m_service.Prefix()})
        ASSERT_EQ(0, chmod(above.c_str(), 0711));
    ASSERT_EQ(0, chown(media.c_str(), uid, gid));
    // Any word other than empty means the new folder also gets one file.
    const bool withFile = std::string(c.otherFolder) != "empty";
    const std::string folder = MainFolder();
    ASSERT_EQ(0, testing_support::RunAsUser(
                     uid, gid,
                     [&] {
                         const bool made = mkdir(folder.c_str(), 0755) == 0;
                         // The user's function returns 0 only when the folder was made and, where
                         // a file is wanted, the file was written.
                         return made && (!withFile || std::ofstream(folder + "/a.jpg") << "bytes") ? 0 : 1;
                     },
                     10000));
    // The loss stays, for the page and for every device, however often they look.
    const std::string other =
        std::string("[{'bZadivUzedStarted':'true','ServerState':'5', 'OtherFolder':'") + c.otherFolder + "'}]";
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(other, Status()) << i;
        testing_support::SyncTestClient refused;
        EXPECT_EQ(103, refused.Open(m_servicePort, 1)) << i;
    }
    const std::string line = "Storage folder is not found: another folder is at " + MainFolder();
    const std::string log = m_service.ReadLog();
    EXPECT_NE(log.find(line), std::string::npos) << log;
    // The not-found line is logged once: the first and last match are at the same place, however
    // many statuses and devices asked.
    EXPECT_EQ(log.find(line), log.rfind(line)) << log;

    // The owner's recreate takes the folder that is there, and devices are let in again.
    EXPECT_EQ("0", Ask("/ajax_recreate_mainfolder"));
    EXPECT_EQ(ready, Status());
    testing_support::SyncTestClient admitted;
    EXPECT_EQ(0, admitted.Open(m_servicePort, 1));
    // Recreate keeps what the other folder held, so its file is still there afterwards.
    EXPECT_EQ(withFile, boost::filesystem::exists(folder + "/a.jpg"));
}

// Each instance is named after its label, the same text the printer above shows.
INSTANTIATE_TEST_SUITE_P(
    WebRequests, MainFolderReturn,
    ::testing::Values(ReturnCase{"TheLostFolderRenamedBack", false, true, nullptr},
                      ReturnCase{"TheLostFolderBackAfterARestart", true, true, nullptr},
                      ReturnCase{"AnEmptyFolderOfAnotherUser", false, false, "empty"},
                      ReturnCase{"AnEmptyFolderOfAnotherUserAfterARestart", true, false, "empty"},
                      ReturnCase{"AFolderWithAFile", false, false, "not empty"}),
    [](const ::testing::TestParamInfo<ReturnCase>& info) { return std::string(info.param.what); });

// On XFS the statfs id of a file system is the number of the device it is mounted from, so a
// drive that comes back through another loop device keeps only its UUID and the folder's inode.
TEST_F(WebRequestsTest, AFolderOfADriveBackUnderAnotherDeviceNumberClearsTheLossByItself)
{
    testing_support::LoopDrive drive(m_service.Prefix() + "/drive.img");
    if (!drive.Ready())
        GTEST_SKIP() << drive.Why();
    ASSERT_EQ(0, mkdir(MainFolder().c_str(), 0755));
    if (!drive.MountThroughNewDevice(MainFolder()))
        GTEST_SKIP() << drive.Why();
    const std::string first = drive.Device();
    ServiceSetup setup;
    setup.enabled = true;
    setup.createMainFolder = false;
    StartService(setup);
    ASSERT_TRUE(m_service.WaitForLog("UDP Thread is waiting for packets...")) << m_service.ReadLog();
    const std::string ready = "[{'bZadivUzedStarted':'true','ServerState':'0'}]";
    EXPECT_EQ(ready, Status());

    // The empty mount point left at the path, and an empty folder made there anew, are others.
    const std::string other = "[{'bZadivUzedStarted':'true','ServerState':'5', 'OtherFolder':'empty'}]";
    ASSERT_TRUE(drive.Unmount()) << drive.Why();
    EXPECT_EQ(other, Status());
    // With no folder at the path at all, the state is lost without an OtherFolder field.
    ASSERT_EQ(0, rmdir(MainFolder().c_str()));
    EXPECT_EQ("[{'bZadivUzedStarted':'true','ServerState':'5'}]", Status());
    ASSERT_EQ(0, mkdir(MainFolder().c_str(), 0755));
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(other, Status()) << i;
        testing_support::SyncTestClient refused;
        EXPECT_EQ(103, refused.Open(m_servicePort, 1)) << i;
    }

    ASSERT_TRUE(drive.MountThroughNewDevice(MainFolder())) << drive.Why();
    // The drive came back through another device number, yet the status is ready again and devices
    // get in.
    EXPECT_NE(first, drive.Device());
    EXPECT_EQ(ready, Status()) << m_service.ReadLog();
    testing_support::SyncTestClient admitted;
    EXPECT_EQ(0, admitted.Open(m_servicePort, 1));
    m_service.Kill();
}

TEST_F(WebRequestsTest, AMainFolderThatCannotBeMadeAnswersOneAndStaysLost)
{
    ServiceSetup setup;
    setup.createMainFolder = false;
    // A plain file at blocker means blocker/store can never be made as a folder.
    const std::string blocker = m_service.Prefix() + "/blocker";
    std::ofstream(blocker) << "a file";
    std::u32string folder;
    // Widened one byte at a time into the four-byte form the settings file expects. This holds for
    // a path of single-byte characters.
    for (char c : blocker + "/store")
        folder += static_cast<char32_t>(c);
    setup.mediaLines = "        {MainFolder} = \"" + WideValue(folder) + "\"\n";
    StartService(setup);
    EXPECT_EQ("[{'bZadivUzedStarted':'false','ServerState':'5'}]", Status());
    // Recreate answers 1 and the state stays 5.
    EXPECT_EQ("1", Ask("/ajax_recreate_mainfolder"));
    EXPECT_EQ("[{'bZadivUzedStarted':'false','ServerState':'5'}]", Status());
}

} // namespace

TEST_F(WebRequestsTest, AWideValueWrittenAsPlainTextTakesItsDefault)
{
    // "Office" read four bytes to a character is no Unicode text.
    StartService({true, true, "        {ServerName} = \"Office\"\n"});
    // The default server name is the host's name, which the settings reply and the discovery
    // answer both carry.
    char host[256] = {0};
    ASSERT_EQ(gethostname(host, sizeof(host) - 1), 0);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(0u, Status().find("[{'bZadivUzedStarted':'true'")) << i;
        // Read three times, while the warning below must appear only once in the log.
        EXPECT_NE(Ask("/ajax_get_msettings").find(std::string("ServerName:'") + host + "'"), std::string::npos) << i;
    }
    testing_support::WireMessage answer;
    ASSERT_TRUE(testing_support::Discover(m_servicePort, answer)) << m_service.ReadLog();
    EXPECT_NE(answer.body.find(host), std::string::npos) << answer.body;
    const std::string log = m_service.ReadLog();
    const std::string line = "Settings value ServerName in Media holds characters that are not Unicode";
    EXPECT_NE(log.find(line), std::string::npos);
    // First and last match at the same place mean exactly one such line.
    EXPECT_EQ(log.find(line), log.rfind(line));
    EXPECT_EQ(m_service.WaitForExit(0), -1);
}

TEST_F(WebRequestsTest, ALoginNameHoldingAColonIsRefused)
{
    StartService();
    // Basic credentials split the login from the password at the first colon, so an encoded colon
    // anywhere in the login is refused.
    for (const char* login : {"boss%3Ax", "%3A", "boss%3A", "%3Aboss"})
        EXPECT_EQ("1", Ask(std::string("/ajax_change_auth?Login=") + login + "&Password=pw")) << login;
    EXPECT_FALSE(LogIn("chief:quib").empty());
    EXPECT_EQ(0u, Ask("/ajax_get_authinfo").find("[{Login:'chief',"));
    EXPECT_EQ("0", Ask("/ajax_change_auth?Login=boss&Password=pw"));
    EXPECT_FALSE(LogIn("boss:pw").empty());
}
