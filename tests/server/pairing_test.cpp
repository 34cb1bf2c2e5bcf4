// Pairing by PIN against the server core and the web page running in this process, with the
// clock of the guessing limits in the test's hands.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "common/ServiceProcess.h"
#include "common/SyncTestClient.h"
#include "platform/KRSettings.h"
#include "server/PinAttemptGuard.h"
#include "server/ServiceCore.h"
#include "support/DeviceClient.h"
#include "support/InProcessCore.h"
#include "support/OwnerPage.h"
#include "web/HttpServerStarter.h"

using testing_support::SyncTestClient;
using testing_support::TestDevice;

namespace {

const char kLockOutLine[] = "Too many wrong PIN codes from 127.0.0.1. Pairing of new devices from there is refused for ";
const char kBudgetLine[] = "Too many wrong PIN codes: 5 for the PIN shown, from ";
// No PIN the service draws begins with 0.
const char kNeverThePin[] = "0123";

std::chrono::steady_clock::time_point g_now = std::chrono::steady_clock::time_point() + std::chrono::hours(1);

void Advance(std::chrono::seconds step) { g_now += step; }

std::string ReadText(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

bool WriteText(const std::string& path, const std::string& text)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
    return static_cast<bool>(file.flush());
}

bool Refused(PinTryOutcome outcome) { return outcome == ePinTryAddressLocked || outcome == ePinTryPaused; }

std::function<bool()> Compared(bool matches)
{
    return [matches] { return matches; };
}

class Pairing : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_port = testing_support::FreeLoopbackPort();
        s_webPort = testing_support::FreeLoopbackPort();
        const server_testing::InProcessPrefix& prefix =
            server_testing::PrepareInProcessPrefix(server_testing::ConfigText(s_port, s_webPort));
        mkdir(prefix.mainFolder.c_str(), 0755);
        CPinAttemptGuard::Instance().SetClock([] { return g_now; });
        RegisterHttpServerStarter();
        ASSERT_TRUE(CServerCore::Instance().Run());
        ASSERT_TRUE(server_testing::WaitFor(
            [] { return Prefix().ReadLog().find("UDP Thread is waiting") != std::string::npos; }, 5000));
    }

    // Every test begins once the lock-outs and the wrong PINs of the day of the tests before
    // have passed, with a new PIN.
    void SetUp() override
    {
        Advance(CPinAttemptGuard::LongestLockOut + CPinAttemptGuard::Day);
        CServerCore::Instance().UpdatePINCode();
    }

    static const server_testing::InProcessPrefix& Prefix() { return server_testing::PrepareInProcessPrefix(""); }
    static size_t LinesWith(const std::string& text) { return server_testing::CountOf(Prefix().ReadLog(), text); }

    // The authorisation's status for a new sync connection of the device from the address.
    static int Authorise(const TestDevice& device, const std::string& pin, const char* source = "127.0.0.1")
    {
        SyncTestClient client;
        EXPECT_EQ(client.Open(s_port, 1, source), 0);
        return client.Authorise(device, pin);
    }

    static TestDevice NewDevice()
    {
        static int counter = 0;
        ++counter;
        return TestDevice{"New" + std::to_string(counter), "02:00:00:00:02:" + std::to_string(10 + counter), 1};
    }

    static std::string WrongPin(const std::string& pin) { return pin == "1111" ? "2222" : "1111"; }

    static int s_port;
    static int s_webPort;
};

int Pairing::s_port = 0;
int Pairing::s_webPort = 0;

} // namespace

TEST_F(Pairing, NewDeviceNeedsTheShownPinAndAnAddressThatGuessesIsLockedOut)
{
    const size_t lockLines = LinesWith(kLockOutLine);
    const size_t budgetLines = LinesWith(kBudgetLine);
    std::string pin = CServerCore::Instance().UpdatePINCode();
    const TestDevice paired = NewDevice();
    ASSERT_EQ(Authorise(paired, pin), 0);
    EXPECT_TRUE(server_testing::WaitFor([&] { return Prefix().ReadConfig().find(paired.mac) != std::string::npos; },
                                        2000));

    // Five wrong PINs in a row from one address, against two PINs read: the first of each read
    // compared, the others refused uncompared, and all counted.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(Authorise(NewDevice(), WrongPin(pin)), 2003) << i;
    pin = CServerCore::Instance().UpdatePINCode();
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(Authorise(NewDevice(), WrongPin(pin)), 2003) << i;
    EXPECT_EQ(LinesWith(std::string(kLockOutLine) + "30 seconds"), lockLines + 1);

    // Locked: the right PIN does not pair a new device from there (busy, try later); another
    // address pairs, a known device still gets in, and the PIN stays the one shown.
    const TestDevice waiting = NewDevice();
    EXPECT_EQ(Authorise(waiting, pin), 101);
    EXPECT_EQ(Authorise(NewDevice(), pin, "127.0.0.2"), 0);
    EXPECT_TRUE(server_testing::WaitFor([&] { return Authorise(paired, "no pin") == 0; }, 2000));
    EXPECT_TRUE(CServerCore::Instance().CheckPINCode(pin));

    // The address's try of the PIN it guessed is spent: the owner reads the page again.
    pin = CServerCore::Instance().UpdatePINCode();
    Advance(std::chrono::seconds(29));
    EXPECT_EQ(Authorise(waiting, pin), 101);
    Advance(std::chrono::seconds(2));
    EXPECT_EQ(Authorise(waiting, pin), 0);

    // Wrong PINs that are not in a row with four others do not lock.
    pin = CServerCore::Instance().UpdatePINCode();
    for (int i = 0; i < CPinAttemptGuard::nWrongInARowLimit - 1; ++i)
        EXPECT_EQ(Authorise(NewDevice(), WrongPin(pin)), 2003);
    // The address's try of this PIN is spent; the next read gives it another.
    pin = CServerCore::Instance().UpdatePINCode();
    EXPECT_EQ(Authorise(NewDevice(), pin), 0);
    pin = CServerCore::Instance().UpdatePINCode();
    EXPECT_EQ(Authorise(NewDevice(), WrongPin(pin)), 2003);
    pin = CServerCore::Instance().UpdatePINCode();
    EXPECT_EQ(Authorise(NewDevice(), pin), 0);
    EXPECT_EQ(LinesWith(kLockOutLine), lockLines + 1);
    EXPECT_EQ(LinesWith(kBudgetLine), budgetLines);
}

TEST_F(Pairing, GuessesFromManyAddressesShareTheBudgetOfThePinShownUntilThePageIsReadAgain)
{
    const std::string fromFive = std::string(kBudgetLine) + "5 addresses";
    const size_t fromFiveBefore = LinesWith(fromFive);
    const TestDevice known = NewDevice();
    const std::string shown = server_testing::PinShownToTheOwner(s_webPort);
    ASSERT_EQ(shown.size(), 4u);
    ASSERT_EQ(Authorise(known, shown), 0);

    // Three rounds of guesses from 20 addresses: no address comes near its own limit. Five are
    // compared; the rest, refused uncompared, are answered alike and draw no PIN.
    for (int round = 0; round < 3; ++round) {
        for (int address = 1; address <= 20; ++address) {
            const std::string source = "127.0.1." + std::to_string(address);
            EXPECT_EQ(Authorise(NewDevice(), kNeverThePin, source.c_str()), 2003);
        }
    }
    EXPECT_TRUE(CServerCore::Instance().CheckPINCode(shown)) << "no PIN is drawn";
    EXPECT_EQ(LinesWith(fromFive), fromFiveBefore + 1);

    // However long it lasts, the owner's right PIN is refused until the page is read again; a
    // known device is not held up.
    Advance(std::chrono::hours(1));
    EXPECT_EQ(Authorise(NewDevice(), shown, "127.0.0.2"), 2003);
    EXPECT_TRUE(server_testing::WaitFor([&] { return Authorise(known, "no pin") == 0; }, 2000));

    const std::string page = server_testing::OwnerPage(s_webPort).Read();
    EXPECT_NE(page.find(",PausedWrongPins:'5',PausedAddresses:'5'}]"), std::string::npos) << page;
    EXPECT_EQ(Authorise(NewDevice(), server_testing::PinOf(page), "127.0.0.2"), 0);
    EXPECT_EQ(LinesWith(fromFive), fromFiveBefore + 1);
}

TEST_F(Pairing, EachPinDrawnAllowsFiveWrongPinsFromAllAddressesTogether)
{
    CPinAttemptGuard& guard = CPinAttemptGuard::Instance();
    const std::string line = std::string(kBudgetLine) +
                             "5 addresses. Pairing of new devices is paused until the PIN is read again on the web page";
    const size_t linesBefore = LinesWith(kBudgetLine);
    const size_t exactBefore = LinesWith(line);
    bool compared = false;
    const auto watched = [&compared] {
        compared = true;
        return true;
    };
    for (int i = 1; i <= CPinAttemptGuard::nWrongPerPinLimit; ++i)
        EXPECT_EQ(guard.TryPin("10.1.0." + std::to_string(i), "", Compared(false)), ePinTryWrong) << i;
    // The right PIN is not even compared, however much later.
    EXPECT_EQ(guard.TryPin("10.1.0.6", "", watched), ePinTryPaused);
    Advance(std::chrono::hours(1));
    EXPECT_EQ(guard.TryPin("10.1.0.6", "", watched), ePinTryPaused);
    EXPECT_FALSE(compared);

    const PinPause ended = guard.StartPinBudget();
    EXPECT_EQ(ended.m_nWrongPins, 5);
    EXPECT_EQ(ended.m_nAddresses, 5);
    EXPECT_EQ(guard.TryPin("10.1.0.6", "", watched), ePinTryRight);
    EXPECT_TRUE(compared);
    // Wrong PINs that leave budget over pause nothing and report nothing at the next draw.
    for (int i = 1; i < CPinAttemptGuard::nWrongPerPinLimit; ++i)
        EXPECT_EQ(guard.TryPin("10.1.1." + std::to_string(i), "", Compared(false)), ePinTryWrong);
    EXPECT_EQ(guard.StartPinBudget().m_nWrongPins, 0);
    EXPECT_EQ(LinesWith(kBudgetLine), linesBefore + 1);
    EXPECT_EQ(LinesWith(line), exactBefore + 1);
}

TEST_F(Pairing, LockOutsDoubleUpToTenMinutes)
{
    const char address[] = "10.2.0.1";
    CPinAttemptGuard& guard = CPinAttemptGuard::Instance();
    guard.RecordRightPin(address);
    const long expected[] = {30, 60, 120, 240, 480, 600, 600};
    for (long seconds : expected) {
        // Each run against a PIN of its own, so the PIN's budget has room for it.
        guard.StartPinBudget();
        for (int i = 0; i < CPinAttemptGuard::nWrongInARowLimit; ++i) {
            EXPECT_FALSE(guard.IsLocked(address));
            EXPECT_FALSE(Refused(guard.TryPin(address, "", Compared(false))));
        }
        EXPECT_TRUE(guard.IsLocked(address));
        guard.StartPinBudget();
        EXPECT_TRUE(Refused(guard.TryPin(address, "", Compared(true))));
        EXPECT_FALSE(guard.IsLocked("10.2.0.2"));
        Advance(std::chrono::seconds(seconds - 1));
        EXPECT_TRUE(guard.IsLocked(address)) << seconds;
        Advance(std::chrono::seconds(1));
        EXPECT_FALSE(guard.IsLocked(address)) << seconds;
    }
    guard.RecordRightPin(address);
    guard.StartPinBudget();
    for (int i = 0; i < CPinAttemptGuard::nWrongInARowLimit; ++i)
        guard.TryPin(address, "", Compared(false));
    Advance(std::chrono::seconds(30));
    EXPECT_FALSE(guard.IsLocked(address));
}

TEST_F(Pairing, AnAddressHasOneComparedTryPerReadAndItsTriesRefusedUncomparedCountTowardsItsLock)
{
    CPinAttemptGuard& guard = CPinAttemptGuard::Instance();
    int comparisons = 0;
    const auto counted = [&comparisons](bool matches) {
        return [&comparisons, matches] {
            ++comparisons;
            return matches;
        };
    };
    EXPECT_EQ(guard.TryPin("10.3.0.1", "", counted(false)), ePinTryWrong);
    // Its right PIN is refused uncompared now, and answered as a wrong one; another address is
    // compared.
    EXPECT_EQ(guard.TryPin("10.3.0.1", "", counted(true)), ePinTryAddressTried);
    EXPECT_EQ(guard.TryPin("10.3.0.2", "", counted(true)), ePinTryRight);
    EXPECT_EQ(comparisons, 2);
    const PinState state = guard.StateOfPin();
    EXPECT_EQ(state.m_nWrongPins, 1);
    EXPECT_EQ(state.m_vecWrongAddresses, std::vector<std::string>{"10.3.0.1"});
    ASSERT_GE(state.m_vecLastTried.size(), 2u);
    EXPECT_EQ(state.m_vecLastTried[0].m_strAddress, "10.3.0.2");
    EXPECT_FALSE(state.m_vecLastTried[0].m_bTriedPin);
    EXPECT_EQ(state.m_vecLastTried[1].m_strAddress, "10.3.0.1");
    EXPECT_TRUE(state.m_vecLastTried[1].m_bTriedPin);

    // Three more from 10.3.0.1, uncompared, lock it: five in a row.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(guard.TryPin("10.3.0.1", "", counted(false)), ePinTryAddressTried) << i;
    EXPECT_TRUE(guard.IsLocked("10.3.0.1"));
    EXPECT_EQ(guard.TryPin("10.3.0.1", "", counted(true)), ePinTryAddressLocked);
    EXPECT_EQ(guard.StateOfPin().m_vecLastTried[0].m_nLockedSeconds, 30);
    EXPECT_EQ(comparisons, 2);

    // A read gives every address that is not locked its try again.
    guard.StartPinBudget();
    EXPECT_EQ(guard.TryPin("10.3.0.3", "", counted(false)), ePinTryWrong);
    EXPECT_EQ(guard.StateOfPin().m_nWrongPins, 1);
    EXPECT_EQ(comparisons, 3);

    // The page's PIN is in force until a read draws another.
    const std::string pin = CServerCore::Instance().UpdatePINCode();
    EXPECT_TRUE(CServerCore::Instance().GetPinState(pin).m_bCurrent);
    std::string next = pin;
    for (int i = 0; i < 100 && next == pin; ++i)
        next = CServerCore::Instance().UpdatePINCode();
    EXPECT_FALSE(CServerCore::Instance().GetPinState(pin).m_bCurrent);
    EXPECT_TRUE(CServerCore::Instance().GetPinState(next).m_bCurrent);
}

TEST_F(Pairing, AtMostTheDaysWrongPinsAreComparedInAnyTwentyFourHoursWhateverTheReadsAndThePageSaysUntilWhen)
{
    const int kLimit = CPinAttemptGuard::nWrongPerDayLimit;
    const std::string kDayLine = "Too many wrong PIN codes: " + std::to_string(kLimit) +
                                 " in 24 hours. Pairing of new devices is paused for 86400 seconds";
    const char kReadLine[] = "Wrong PIN codes compared for the PIN read before: ";
    const size_t dayLines = LinesWith(kDayLine);
    const size_t readLines = LinesWith(kReadLine);
    const TestDevice known = NewDevice();
    ASSERT_EQ(Authorise(known, CServerCore::Instance().UpdatePINCode()), 0);
    server_testing::OwnerPage page(s_webPort);

    // 40 reads, each followed by wrong PINs from eight new addresses: five compared a read
    // until the day's are spent; later reads compare none.
    int address = 0;
    for (int read = 0; read < 40; ++read) {
        ASSERT_FALSE(server_testing::PinOf(page.Read()).empty());
        for (int i = 0; i < 8; ++i, ++address) {
            const std::string source = "127.0." + std::to_string(10 + address / 250) + "." + std::to_string(1 + address % 250);
            EXPECT_EQ(Authorise(NewDevice(), kNeverThePin, source.c_str()), 2003);
        }
    }
    EXPECT_EQ(LinesWith(kDayLine), dayLines + 1);
    const std::string log = Prefix().ReadLog();
    const size_t fullReads = kLimit / 5;
    const int rest = kLimit % 5;
    EXPECT_EQ(server_testing::CountOf(log, std::string(kReadLine) + "5, from 5 addresses"), fullReads);
    EXPECT_EQ(server_testing::CountOf(log, kReadLine + std::to_string(rest) + ", from " + std::to_string(rest) +
                                               " addresses"),
              rest > 1 ? 1u : 0u);
    EXPECT_EQ(LinesWith(kReadLine), readLines + fullReads + (rest > 0 ? 1 : 0));

    // A read does not lift it: the right PIN from a fresh address is refused, and the page says
    // for how long; a known device gets in.
    const std::string shown = page.Read();
    EXPECT_EQ(Authorise(NewDevice(), server_testing::PinOf(shown), "127.0.0.7"), 2003);
    std::string state = page.State(server_testing::PinOf(shown));
    EXPECT_EQ(server_testing::ValueOf(state, "State"), "day") << state;
    EXPECT_EQ(server_testing::ValueOf(state, "DayPauseSeconds"), "86400") << state;
    EXPECT_TRUE(server_testing::WaitFor([&] { return Authorise(known, "no pin") == 0; }, 2000));

    Advance(CPinAttemptGuard::Day - std::chrono::seconds(1));
    state = page.State(server_testing::PinOf(shown));
    EXPECT_EQ(server_testing::ValueOf(state, "DayPauseSeconds"), "1") << state;
    EXPECT_EQ(Authorise(NewDevice(), server_testing::PinOf(shown), "127.0.0.7"), 2003);
    // The next day the same PIN pairs.
    Advance(std::chrono::seconds(1));
    state = page.State(server_testing::PinOf(shown));
    EXPECT_EQ(server_testing::ValueOf(state, "State"), "usable") << state;
    EXPECT_EQ(Authorise(NewDevice(), server_testing::PinOf(shown), "127.0.0.7"), 0);
    EXPECT_EQ(LinesWith(kDayLine), dayLines + 1);
}

TEST_F(Pairing, TheDaysWrongPinsAreKeptBesideTheSettingsAndReadAtStartSoAStartNeitherEndsThePauseNorGivesNewTries)
{
    CPinAttemptGuard& guard = CPinAttemptGuard::Instance();
    const std::string kept = CKRSettings::GetPathBesideConfigFile("wrong-pins.cfg");
    const TestDevice known = NewDevice();
    ASSERT_EQ(Authorise(known, CServerCore::Instance().UpdatePINCode()), 0);
    for (int i = 0; i < CPinAttemptGuard::nWrongPerDayLimit; ++i) {
        if (i % CPinAttemptGuard::nWrongPerPinLimit == 0)
            guard.StartPinBudget();
        EXPECT_EQ(guard.TryPin("10.6.0." + std::to_string(i), "", Compared(false)), ePinTryWrong) << i;
    }
    const std::string text = ReadText(kept);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), CPinAttemptGuard::nWrongPerDayLimit) << text;

    // A start reads them: the right PIN from a fresh address is refused uncompared all day.
    guard.KeepWrongPinsIn(kept);
    const std::string pin = CServerCore::Instance().UpdatePINCode();
    EXPECT_EQ(Authorise(NewDevice(), pin, "127.0.0.8"), 2003);
    const long paused = guard.StateOfPin().m_nDayPauseSeconds;
    EXPECT_GE(paused, 86400 - 5);
    EXPECT_LE(paused, 86400);
    EXPECT_TRUE(server_testing::WaitFor([&] { return Authorise(known, "no pin") == 0; }, 2000));
    Advance(std::chrono::seconds(paused - 1));
    EXPECT_EQ(Authorise(NewDevice(), pin, "127.0.0.8"), 2003);
    Advance(std::chrono::seconds(1));
    EXPECT_EQ(Authorise(NewDevice(), pin, "127.0.0.8"), 0);
    // Once a day old they are gone from the file too, with the next wrong PIN.
    EXPECT_EQ(guard.TryPin("10.6.1.1", "", Compared(false)), ePinTryWrong);
    const std::string after = ReadText(kept);
    EXPECT_EQ(std::count(after.begin(), after.end(), '\n'), 1) << after;
}

TEST_F(Pairing, AMissingOrDamagedFileOfTheDaysWrongPinsCountsAsNoneWithOneLine)
{
    CPinAttemptGuard& guard = CPinAttemptGuard::Instance();
    const std::string kept = CKRSettings::GetPathBesideConfigFile("wrong-pins.cfg");
    const long long now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    std::string full;
    for (int i = 0; i < CPinAttemptGuard::nWrongPerDayLimit; ++i)
        full += std::to_string(now - 100) + "\n";
    const struct {
        const char* what;
        const char* line;
        std::string text;
        long pause;
    } cases[] = {
        {"missing", "No wrong PIN codes of the last 24 hours are kept in ", "", 0},
        {"a letter", "are damaged: none are counted", std::string(full).replace(5, 1, "x"), 0},
        {"one too many", "are damaged: none are counted", full + std::to_string(now) + "\n", 0},
        {"cut short", "are damaged: none are counted", full.substr(0, full.size() - 1), 0},
        // After the wall clock was set back: counted from now.
        {"a time to come", "read from ", full.substr(0, full.size() - 11) + std::to_string(now + 3600) + "\n", 86400 - 100},
        {"out of order", "are damaged: none are counted", std::to_string(now) + "\n" + std::to_string(now - 5) + "\n", 0},
        {"whole", "read from ", full, 86400 - 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::remove(kept.c_str());
        if (std::string(c.what) != "missing") {
            ASSERT_TRUE(WriteText(kept, c.text));
        }
        const size_t lines = LinesWith(c.line);
        guard.KeepWrongPinsIn(kept);
        EXPECT_EQ(LinesWith(c.line), lines + 1);
        const long paused = guard.StateOfPin().m_nDayPauseSeconds;
        EXPECT_LE(paused, c.pause);
        EXPECT_GE(paused, c.pause > 0 ? c.pause - 5 : 0);
    }
    std::remove(kept.c_str());
    guard.KeepWrongPinsIn(kept);
}

TEST_F(Pairing, EveryAddressThatCannotPairNowIsNamedWithItsDeviceAndItsTriesWhateverTheOthersThatTried)
{
    CPinAttemptGuard& guard = CPinAttemptGuard::Instance();
    guard.StartPinBudget();
    // Six tries from one address: one compared, four refused uncompared, which lock it, and one
    // refused for the lock.
    for (int i = 0; i < 6; ++i)
        guard.TryPin("10.7.0.5", "Owner's phone", Compared(false));
    ASSERT_TRUE(guard.IsLocked("10.7.0.5"));
    // Then more other addresses than the state names of those that tried last.
    const int others = static_cast<int>(CPinAttemptGuard::nLastTriedShown) + 8;
    for (int i = 0; i < others; ++i) {
        if (i % 4 == 0)
            guard.StartPinBudget();
        guard.TryPin("10.7.1." + std::to_string(i), "", Compared(false));
    }
    guard.TryPin("10.7.2.1", "Tablet", Compared(false));
    const PinState state = guard.StateOfPin();
    ASSERT_GE(state.m_vecHeld.size(), 2u);
    EXPECT_EQ(state.m_nHeld, static_cast<int>(state.m_vecHeld.size()));
    // The locked address first, then the latest: the tablet's try of this PIN is spent.
    const PinTriedAddress* locked = &state.m_vecHeld[0];
    EXPECT_EQ(locked->m_strAddress, "10.7.0.5");
    EXPECT_EQ(state.m_vecHeld[1].m_strAddress, "10.7.2.1");
    EXPECT_EQ(state.m_vecHeld[1].m_strDevice, "Tablet");
    EXPECT_TRUE(state.m_vecHeld[1].m_bTriedPin);
    EXPECT_EQ(state.m_vecHeld[1].m_nTries, 1);
    EXPECT_EQ(state.m_vecHeld[1].m_nCompared, 1);
    EXPECT_EQ(locked->m_strDevice, "Owner's phone");
    EXPECT_GT(locked->m_nLockedSeconds, 0);
    // Its tries were against PINs read before: the counts are those of the PIN in force.
    EXPECT_EQ(locked->m_nTries, 0);
    EXPECT_EQ(state.m_nTries, 5);

    guard.StartPinBudget();
    // A long name is cut between characters: 63 bytes, then a character of two.
    const std::string name = std::string(63, 'a') + "\xc3\xa9 and more";
    for (int i = 0; i < 6; ++i)
        guard.TryPin("10.7.3.5", name, Compared(false));
    const PinState six = guard.StateOfPin();
    const auto same = std::find_if(six.m_vecHeld.begin(), six.m_vecHeld.end(),
                                   [](const PinTriedAddress& a) { return a.m_strAddress == "10.7.3.5"; });
    ASSERT_NE(same, six.m_vecHeld.end());
    EXPECT_EQ(same->m_strDevice, std::string(63, 'a'));
    EXPECT_EQ(same->m_nTries, 6);
    EXPECT_EQ(same->m_nCompared, 1);
    EXPECT_EQ(six.m_nTries, 6);
    EXPECT_EQ(six.m_nWrongPins, 1);
}

TEST_F(Pairing, ThePinStateSaysWhetherANewDeviceCanPairAtAllAndWhyNot)
{
    CServerCore& core = CServerCore::Instance();
    server_testing::OwnerPage page(s_webPort);
    const std::string pin = server_testing::PinOf(page.Read());
    const auto pairing = [&] { return server_testing::ValueOf(page.State(pin), "Pairing"); };
    const std::string folder = Prefix().mainFolder;
    EXPECT_EQ(pairing(), "open");

    ASSERT_EQ(core.BeginMainFolderMove(), 0);
    EXPECT_EQ(pairing(), "moving");
    EXPECT_EQ(Authorise(NewDevice(), pin), 101);
    core.EndMainFolderMove();
    EXPECT_EQ(pairing(), "open");

    ASSERT_EQ(rename(folder.c_str(), (folder + ".away").c_str()), 0);
    EXPECT_EQ(pairing(), "nofolder");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    EXPECT_EQ(pairing(), "otherfolder");
    ASSERT_EQ(rmdir(folder.c_str()), 0);
    ASSERT_EQ(rename((folder + ".away").c_str(), folder.c_str()), 0);
    EXPECT_EQ(pairing(), "open");

    ASSERT_EQ(core.EnableZadivUzed(false), 0);
    EXPECT_EQ(pairing(), "off");
    ASSERT_EQ(core.EnableZadivUzed(true), 0);
    EXPECT_EQ(pairing(), "open");
    EXPECT_EQ(Authorise(NewDevice(), pin), 0);
}
