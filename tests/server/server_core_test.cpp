// The server core in this process, without its threads: PIN, state, device lists, name,
// switch refusals, server id text and interface language.
#include <gtest/gtest.h>

#include <cstdlib>
#include <locale>
#include <set>
#include <string>
#include <vector>

#include "common/ServiceProcess.h"
#include "media/devices/SettingsManager.h"
#include "media/devices/SyncDevice.h"
#include "platform/Functions.h"
#include "platform/KRSettings.h"
#include "server/OsRandom.h"
#include "server/ServiceCore.h"
#include "support/DeviceClient.h"
#include "support/InProcessCore.h"

using namespace server_testing;

namespace {

// Every test works on the object CServerCore::Instance() returns, through Core(), and a test that
// depends on a starting state sets that state itself.
class ServerCoreTest : public ::testing::Test {
protected:
    // Runs once before the suite's first test. It gives the in-process core a prefix whose
    // configuration holds two fresh loopback ports, so the settings the tests read and write go to
    // that prefix's config file.
    static void SetUpTestSuite()
    {
        PrepareInProcessPrefix(
            ConfigText(testing_support::FreeLoopbackPort(), testing_support::FreeLoopbackPort()));
    }
    CServerCore& Core() { return CServerCore::Instance(); }
};

// Builds a device from a display name and an address. The lists below refuse a second device whose
// address is already listed, whatever its name.
CSyncDevice Device(const std::wstring& name, const std::string& mac) { return CSyncDevice(name, mac); }

} // namespace

// FormatPinCode writes a zero in the first place as 1 and keeps zeros elsewhere: {0, 3, 0, 7}
// gives "1307", {0, 0, 0, 0} gives "1000", and {5, 0, 0, 0} stays "5000".
TEST_F(ServerCoreTest, PinDigitsWithALeadingZeroWrittenAsOne)
{
    const struct {
        int draws[4];
        const char* pin;
    } cases[] = {{{0, 3, 0, 7}, "1307"}, {{5, 0, 0, 0}, "5000"}, {{9, 9, 9, 9}, "9999"}, {{0, 0, 0, 0}, "1000"}};
    for (const auto& c : cases)
        EXPECT_EQ(CServerCore::FormatPinCode(c.draws), c.pin);
}

TEST_F(ServerCoreTest, EveryDrawGivesAFreshPinThatOnlyItsExactTextMatches)
{
    std::set<std::string> seen;
    // Fifty draws, each four digits with no leading 0; the set collects the distinct ones for the
    // spread check below.
    for (int i = 0; i < 50; ++i) {
        const std::string pin = Core().UpdatePINCode();
        ASSERT_EQ(pin.size(), 4u);
        EXPECT_NE(pin[0], '0');
        for (char c : pin)
            EXPECT_TRUE(c >= '0' && c <= '9') << pin;
        seen.insert(pin);
    }
    // Fifty draws within a second: a clock-seeded generator would repeat one PIN.
    EXPECT_GT(seen.size(), 10u);

    const std::string pin = Core().UpdatePINCode();
    EXPECT_TRUE(Core().CheckPINCode(pin));
    // Each near miss is refused: a leading 0, a space on either side, the first three digits, the
    // empty text, and the PIN followed by a NUL. The NUL makes a five-character std::string, so
    // the comparison uses the full length rather than stopping at the NUL.
    for (const std::string& other : {"0" + pin, " " + pin, pin + " ", pin.substr(0, 3), std::string(), pin + '\0'})
        EXPECT_FALSE(Core().CheckPINCode(other)) << other;
    std::string next = pin;
    // Draws until the PIN differs, at most 100 times. Only then do the last checks show that a new
    // draw makes the old PIN fail while the new one passes.
    for (int i = 0; i < 100 && next == pin; ++i)
        next = Core().UpdatePINCode();
    EXPECT_TRUE(Core().CheckPINCode(next));
    EXPECT_FALSE(Core().CheckPINCode(pin));
}

// Each row forces states 0 to 5 in turn, applies one operation and expects the state in that
// column. Since busy and back returns the state it began in, its row shows what each index stands
// for. Ready leaves storage lost in place, while storage back gives ready from every state, busy
// included.
TEST_F(ServerCoreTest, StateOperationsFromEveryState)
{
    struct Case {
        const char* operation;
        void (*apply)(CServerCore&);
        eServerState results[6]; // from states 0 to 5
    };
    const std::vector<Case> cases = {
        {"ready", [](CServerCore& c) { c.SetServerIsReady(); },
         {eServerReady, eServerReady, eServerReady, eServerReady, eServerReady, eServerStorageLost}},
        {"stopped", [](CServerCore& c) { c.SetServerIsStopped(); },
         {eServerStopped, eServerStopped, eServerStopped, eServerStopped, eServerStopped, eServerStopped}},
        {"busy", [](CServerCore& c) { c.SetServerIsBusy(true); },
         {eServerBusy, eServerBusy, eServerBusy, eServerBusy, eServerBusy, eServerBusy}},
        {"busy and back", [](CServerCore& c) {
             c.SetServerIsBusy(true);
             c.SetServerIsBusy(false);
         },
         {eServerReady, eServerSyncing, eServerStopped, eServerLackOfSpace, eServerBusy, eServerStorageLost}},
        {"lack of space", [](CServerCore& c) { c.SetServerIsLackOfSpace(); },
         {eServerLackOfSpace, eServerLackOfSpace, eServerLackOfSpace, eServerLackOfSpace, eServerLackOfSpace,
          eServerLackOfSpace}},
        {"storage lost", [](CServerCore& c) { c.SetStorageLost(true); },
         {eServerStorageLost, eServerStorageLost, eServerStorageLost, eServerStorageLost, eServerStorageLost,
          eServerStorageLost}},
        {"storage back", [](CServerCore& c) { c.SetStorageLost(false); },
         {eServerReady, eServerReady, eServerReady, eServerReady, eServerReady, eServerReady}},
    };
    for (const Case& c : cases) {
        for (int from = 0; from <= 5; ++from) {
            Core().SetServerState(static_cast<eServerState>(from));
            c.apply(Core());
            EXPECT_EQ(Core().GetServerState(), c.results[from]) << c.operation << " from " << from;
            // Clears the busy flag the busy rows leave set before the next starting state is
            // forced.
            Core().SetServerIsBusy(false);
        }
    }
}

TEST_F(ServerCoreTest, WhileAMoveRunsOnlyItsEndLeavesBusyAndALossWaitsForIt)
{
    Core().SetServerState(eServerReady);
    // A move started from ready returns 0, and from then on every setter in the table leaves the
    // state busy, a report of storage lost included.
    ASSERT_EQ(Core().BeginMainFolderMove(), 0);
    EXPECT_TRUE(Core().IsMainFolderMoving());
    const struct {
        const char* operation;
        void (*apply)(CServerCore&);
    } refused[] = {
        {"state", [](CServerCore& c) { c.SetServerState(eServerReady); }},
        {"ready", [](CServerCore& c) { c.SetServerIsReady(); }},
        {"stopped", [](CServerCore& c) { c.SetServerIsStopped(); }},
        {"lack of space", [](CServerCore& c) { c.SetServerIsLackOfSpace(); }},
        {"storage back", [](CServerCore& c) { c.SetStorageLost(false); }},
        {"storage lost", [](CServerCore& c) { c.SetStorageLost(true); }},
        {"busy again", [](CServerCore& c) { c.SetServerIsBusy(true); }},
    };
    for (const auto& r : refused) {
        r.apply(Core());
        EXPECT_EQ(Core().GetServerState(), eServerBusy) << r.operation;
    }
    // While the move runs, a second move, a move to another path, the switch, a recreate and an
    // unlink each return 101. A storage write is refused, and a storage check keeps the state
    // busy.
    EXPECT_EQ(Core().BeginMainFolderMove(), 101);
    EXPECT_EQ(Core().MoveMainFolder(L"/elsewhere"), 101);
    EXPECT_FALSE(Core().BeginStorageWrite());
    EXPECT_EQ(Core().EnableZadivUzed(false), 101);
    EXPECT_EQ(Core().RecreateMainFolder(), 101);
    EXPECT_EQ(Core().UnlinkDevice("aa:aa", false), 101);
    Core().CheckStorageFolder();
    EXPECT_EQ(Core().GetServerState(), eServerBusy);

    // The loss reported during the move is the state after it.
    Core().EndMainFolderMove();
    EXPECT_FALSE(Core().IsMainFolderMoving());
    EXPECT_EQ(Core().GetServerState(), eServerStorageLost);

    // Without a loss the move ends in the state it started from, and writes run again.
    Core().SetServerState(eServerStopped);
    ASSERT_EQ(Core().BeginMainFolderMove(), 0);
    Core().EndMainFolderMove();
    EXPECT_EQ(Core().GetServerState(), eServerStopped);
    ASSERT_TRUE(Core().BeginStorageWrite());
    // An open storage write makes a move return 1009, so writes and moves keep each other out in
    // both directions. EndStorageWrite closes the write for the tests that follow.
    EXPECT_EQ(Core().BeginMainFolderMove(), 1009);
    Core().EndStorageWrite();
    // The switch is still on, because the refused EnableZadivUzed(false) above changed nothing.
    EXPECT_TRUE(Core().IsZadivUzedEnabled());
}

TEST_F(ServerCoreTest, SyncListDrivesTheSyncingState)
{
    Core().SetServerState(eServerLackOfSpace);
    EXPECT_EQ(Core().AddDeviceToSyncList(Device(L"Phone A", "aa:aa")), 0);
    // Joining the sync list from lack of space gives syncing. The list keeps one entry per address
    // and lists the names as Phone A, then Phone B.
    EXPECT_EQ(Core().GetServerState(), eServerSyncing);
    EXPECT_EQ(Core().AddDeviceToSyncList(Device(L"Other name", "aa:aa")), 2005);
    EXPECT_EQ(Core().AddDeviceToSyncList(Device(L"Phone B", "bb:bb")), 0);
    EXPECT_EQ(Core().GetCurrentSyncList(), (std::vector<std::wstring>{L"Phone A", L"Phone B"}));

    Core().RemoveDeviceFromSyncList(Device(L"Phone A", "aa:aa"));
    EXPECT_EQ(Core().GetServerState(), eServerSyncing);
    Core().RemoveDeviceFromSyncList(Device(L"Phone B", "bb:bb"));
    EXPECT_EQ(Core().GetServerState(), eServerReady);
    EXPECT_TRUE(Core().GetCurrentSyncList().empty());

    // Leaving while another state holds changes nothing.
    EXPECT_EQ(Core().AddDeviceToSyncList(Device(L"Phone A", "aa:aa")), 0);
    Core().SetStorageLost(true);
    Core().RemoveDeviceFromSyncList(Device(L"Phone A", "aa:aa"));
    EXPECT_EQ(Core().GetServerState(), eServerStorageLost);

    // Browsing devices do not touch the state.
    Core().SetServerState(eServerReady);
    EXPECT_EQ(Core().AddDeviceToBrowseList(Device(L"Tablet", "cc:cc")), 0);
    EXPECT_EQ(Core().AddDeviceToBrowseList(Device(L"Tablet", "cc:cc")), 2005);
    EXPECT_EQ(Core().GetServerState(), eServerReady);
    // Removing the tablet frees its address, so the same device is accepted again; the last
    // removal leaves the browse list as the test found it.
    Core().RemoveDeviceFromBrowseList(Device(L"Tablet", "cc:cc"));
    EXPECT_EQ(Core().AddDeviceToBrowseList(Device(L"Tablet", "cc:cc")), 0);
    Core().RemoveDeviceFromBrowseList(Device(L"Tablet", "cc:cc"));
}

TEST_F(ServerCoreTest, ServerNameIsStoredOnlyWhenItChanges)
{
    Core().ReadConfig();
    const std::wstring hostName = Core().GetServerName();
    // After ReadConfig, the name equals the machine's host name converted from UTF-8 to UTF-16.
    EXPECT_EQ(hostName, utf8_to_utf16(HostName()));

    EXPECT_EQ(Core().SetServerName(hostName), 0);
    // Setting the host name again returns 0 and writes no ServerName under Media, so the read
    // falls back to the given default.
    EXPECT_EQ(CKRSettings::GetWString("ServerName", "Media", L"absent"), L"absent");

    // A name with a non-ASCII letter and an ampersand is kept exactly as given, both by the core
    // and in what CSettingsManager reads back.
    EXPECT_EQ(Core().SetServerName(L"B\u00fcro & Co"), 0);
    EXPECT_EQ(Core().GetServerName(), L"B\u00fcro & Co");
    EXPECT_EQ(CSettingsManager::GetServerName(), L"B\u00fcro & Co");
    EXPECT_EQ(Core().SetServerName(hostName), 0);
}

TEST_F(ServerCoreTest, SwitchIsRefusedWhileBusyAndAnUnchangedSwitchDoesNothing)
{
    ASSERT_TRUE(Core().IsZadivUzedEnabled());
    Core().SetServerIsBusy(true);
    // While busy, turning the switch off returns 101 and leaves it on.
    EXPECT_EQ(Core().EnableZadivUzed(false), 101);
    EXPECT_TRUE(Core().IsZadivUzedEnabled());
    Core().SetServerIsBusy(false);
    Core().SetServerState(eServerStopped);
    Core().SetServerIsBusy(true);
    // Even a request for the value the switch already has returns 101 while busy, and the state
    // stays busy.
    EXPECT_EQ(Core().EnableZadivUzed(true), 101);
    EXPECT_EQ(Core().GetServerState(), eServerBusy);

    // The end of the busy state gives back the state it started from.
    Core().SetServerIsBusy(false);
    EXPECT_EQ(Core().GetServerState(), eServerStopped);
    // Once busy ends, the same unchanged request returns 0, keeps the state stopped and saves no
    // Enable value under Service.
    EXPECT_EQ(Core().EnableZadivUzed(true), 0);
    EXPECT_TRUE(Core().IsZadivUzedEnabled());
    EXPECT_EQ(Core().GetServerState(), eServerStopped);
    EXPECT_EQ(CKRSettings::GetStdString("Enable", "Service", "absent"), "absent") << "nothing saved";
}

TEST_F(ServerCoreTest, ServerIdTextsAreRandomVersionFourUuids)
{
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        // Each of a hundred ids must pass IsUuidText and carry 4 at index 14 and one of 8, 9, a or
        // b at index 19, the version and variant places of a random UUID. All hundred must differ.
        const std::string id = GenerateUuidText();
        ASSERT_TRUE(IsUuidText(id)) << id;
        EXPECT_EQ(id[14], '4');
        EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 100u);

    // IsUuidText refuses the empty text, upper-case hex, a text one hex digit short, a hyphen
    // moved to the end and a non-hex letter, so only the lower-case 8-4-4-4-12 form passes.
    for (const char* bad : {"", "0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9", "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f",
                            "0f1e2d3c4b5a-4978-8695-a4b3c2d1e0f9-", "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0fg"})
        EXPECT_FALSE(IsUuidText(bad)) << bad;
}

TEST_F(ServerCoreTest, InterfaceLanguageFromTheSystemOnlyWhenNoneIsStored)
{
    // Clears every locale variable, so only the LANG set below decides the system language.
    const char* names[] = {"LC_ALL", "LC_CTYPE", "LC_MESSAGES", "LANG", "LANGUAGE"};
    for (const char* name : names)
        unsetenv(name);

    CSettingsManager::SaveInterfaceLanguage("de");
    setenv("LANG", "fr_FR.UTF-8", 1);
    // A stored language wins: with de saved, a French LANG leaves de in place.
    CServerCore::InitializeAppLang();
    EXPECT_EQ(CSettingsManager::RetrieveInterfaceLanguage(), "de");

    const struct {
        const char* lang;
        const char* stored;
    } cases[] = {{"C", "en"}, {"fr_FR.UTF-8", "fr"}, {"ja_JP.UTF-8", "en"}, {"zh_TW.UTF-8", "zh"}, {"sv_SE", "sv"}};
    // Each case first removes the stored value, so InitializeAppLang takes the language from LANG.
    // C and a Japanese locale give en, while French, Traditional Chinese and Swedish without an
    // encoding give their two-letter codes.
    for (const auto& c : cases) {
        CKRSettings::RemoveValue("InterfaceLanguage", "Media");
        setenv("LANG", c.lang, 1);
        CServerCore::InitializeAppLang();
        EXPECT_EQ(CSettingsManager::RetrieveInterfaceLanguage(), c.stored) << c.lang;
    }

    // Numbers in the settings file stay plain digits under the system locale.
    setenv("LANG", "de_DE.UTF-8", 1);
    CKRSettings::RemoveValue("InterfaceLanguage", "Media");
    CServerCore::InitializeAppLang();
    CKRSettings::SetInt<int>("Probe", "Service", 1234567);
    // The probe is read back from the suite prefix's config file and then removed.
    EXPECT_NE(testing_support::ReadWholeFile(PrepareInProcessPrefix("").configFile).find("{Probe} = \"1234567\""),
              std::string::npos);
    CKRSettings::RemoveValue("Probe", "Service");
    // Puts the global C++ locale back to classic and drops LANG, so the tests that follow don't
    // inherit the German setting.
    std::locale::global(std::locale::classic());
    unsetenv("LANG");
}
