// The real korvelsyncd against a host that sends wrong PINs all the time, 20 a second from 1,
// 4, 16 or 254 of its addresses, while the owner reads the PIN on the page and types it into a
// new phone 5 to 15 seconds later, as a person does. The guesser never sends the PIN shown: no
// PIN the service draws begins with 0. Compared wrong PINs are counted from the log line each
// read writes for the PIN before it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "common/ServiceProcess.h"
#include "common/SyncTestClient.h"
#include "support/DeviceClient.h"
#include "support/OwnerPage.h"
#include "support/SharedService.h"
#include "web/support/WebClient.h"

using namespace testing_support;
using Clock = std::chrono::steady_clock;

namespace {

const TestDevice kPhone{"Phone", "02:00:00:00:27:01", 1};
const char kOwnerHost[] = "127.0.0.2";
const char kNeverThePin[] = "0123";
const int kReads = 16;
const int kGuessers = 4;
const auto kGuessEvery = std::chrono::milliseconds(200); // per guessing thread: 20 a second in all
// The page polls the state every 2 s and must tell it within 5 s of the read.
const auto kToldWithin = std::chrono::seconds(5);

std::string Mac(int kind, int n)
{
    char mac[18];
    std::snprintf(mac, sizeof(mac), "06:%02x:00:%02x:%02x:%02x", kind, (n >> 16) & 0xFF, (n >> 8) & 0xFF, n & 0xFF);
    return mac;
}

// Guesses from the addresses 127.0.5.1 ... on threads of their own until the object goes.
class Guesser {
public:
    Guesser(int port, int addresses) : m_port(port), m_addresses(addresses)
    {
        const Clock::time_point start = Clock::now();
        for (int t = 0; t < kGuessers; ++t)
            m_threads.emplace_back([this, t, start] { Run(t, start); });
    }
    ~Guesser()
    {
        m_stop = true;
        for (std::thread& thread : m_threads)
            thread.join();
    }
    long Tries() const { return m_tries; }
    long Paired() const { return m_paired; }
    long Locked() const { return m_locked; }

private:
    void Run(int t, Clock::time_point start)
    {
        for (int i = 0; !m_stop; ++i) {
            std::this_thread::sleep_until(start + i * kGuessEvery + t * kGuessEvery / kGuessers);
            const int n = i * kGuessers + t;
            const std::string source = "127.0.5." + std::to_string(1 + n % m_addresses);
            SyncTestClient client;
            const int code = client.Open(m_port, 1, source.c_str()) == 0
                                 ? client.Authorise(TestDevice{"Guess" + std::to_string(n), Mac(1, n), 1}, kNeverThePin)
                                 : -1;
            ++m_tries;
            m_paired += code == 0;
            m_locked += code == 101;
        }
    }

    int m_port;
    int m_addresses;
    std::atomic<bool> m_stop{false};
    std::atomic<long> m_tries{0};
    std::atomic<long> m_paired{0};
    std::atomic<long> m_locked{0};
    std::vector<std::thread> m_threads;
};

// The page's state says the PIN cannot pair now, and why: the wrong PINs with their addresses,
// the day's pause with its end, or the owner's address locked or done with this PIN.
bool CantPairAndSaysWhy(const std::string& state)
{
    const std::string word = server_testing::ValueOf(state, "State");
    if (word == "paused")
        return state.find("WrongAddresses:['") != std::string::npos;
    if (word == "day")
        return server_testing::ValueOf(state, "DayPauseSeconds") != "0";
    static const std::regex owner("Tried:\\[([^\\]]*)\\],TriedLockSeconds:\\[([^\\]]*)\\],TriedPin:\\[([^\\]]*)\\]");
    std::smatch lists;
    if (word != "usable" || !std::regex_search(state, lists, owner))
        return false;
    // The owner's entry among the addresses that tried last: locked, or its try of the PIN spent.
    const std::string tried = lists[1].str();
    const size_t at = tried.find(std::string("'") + kOwnerHost + "'");
    if (at == std::string::npos)
        return false;
    const size_t index = static_cast<size_t>(std::count(tried.begin(), tried.begin() + at, ','));
    const auto nth = [index](const std::string& list) {
        static const std::regex item("'([^']*)'");
        size_t i = 0;
        for (std::sregex_iterator it(list.begin(), list.end(), item), end; it != end; ++it, ++i)
            if (i == index)
                return (*it)[1].str();
        return std::string();
    };
    return nth(lists[2].str()) != "0" || nth(lists[3].str()) == "1";
}

class PinGuessingHost : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override
    {
        m_port = FreeLoopbackPort();
        m_webPort = FreeLoopbackPort();
        ASSERT_TRUE(server_testing::StartSyncService(m_service, SyncServiceConfig(m_port, m_webPort, {kPhone})));
        ASSERT_TRUE(server_testing::WaitFor([&] { return web_testing::PortAccepts(m_webPort); }, 5000));
    }

    // The compared wrong PINs of each read that had any, from the log.
    std::vector<int> ComparedPerRead() const
    {
        static const std::regex line("Wrong PIN codes compared for the PIN read before: ([0-9]+),");
        const std::string log = m_service.ReadLog();
        std::vector<int> counts;
        for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end; ++it)
            counts.push_back(std::stoi((*it)[1].str()));
        return counts;
    }

    ServiceProcess m_service;
    int m_port = 0;
    int m_webPort = 0;
};

} // namespace

TEST_P(PinGuessingHost, TheOwnerPairsANewPhoneAtAPersonsPaceOrThePageSaysWhyAndTheGuesserNever)
{
    const int addresses = GetParam();
    server_testing::OwnerPage page(m_webPort);
    int paired = 0;
    int toldAtRead = 0;
    int toldAfterTry = 0;
    int neither = 0;
    const Clock::time_point start = Clock::now();
    Guesser guesser(m_port, addresses);
    for (int read = 0; read < kReads; ++read) {
        // Typing delays cycle through 5 to 15 seconds.
        const auto typing = std::chrono::seconds(5 + read % 11);
        const std::string shown = page.Read();
        const Clock::time_point readAt = Clock::now();
        ASSERT_FALSE(server_testing::PinOf(shown).empty()) << shown;
        const std::string pin = server_testing::PinOf(shown);
        bool told = false;
        for (Clock::time_point poll = readAt; poll + std::chrono::seconds(1) < readAt + kToldWithin;
             poll += std::chrono::seconds(1)) {
            std::this_thread::sleep_until(poll);
            told = told || CantPairAndSaysWhy(page.State(pin));
        }
        std::this_thread::sleep_until(readAt + typing);
        SyncTestClient owner;
        const int code =
            owner.Open(m_port, 1, kOwnerHost) == 0
                ? owner.Authorise(TestDevice{"Owner" + std::to_string(read), Mac(2, read), 1}, server_testing::PinOf(shown))
                : -1;
        owner.Close();
        if (code == 0) {
            ++paired;
            continue;
        }
        // Refused: the page, polling every 2 s, says why within 5 s at the latest.
        std::string state;
        bool toldAfter = false;
        for (int poll = 0; poll < 5 && !toldAfter; ++poll) {
            state = page.State(pin);
            toldAfter = CantPairAndSaysWhy(state);
            if (!toldAfter)
                std::this_thread::sleep_for(std::chrono::seconds(1));
        }
        toldAtRead += told;
        toldAfterTry += !told && toldAfter;
        neither += !told && !toldAfter;
        if (!told && !toldAfter)
            std::cout << "read " << read << ": the owner's try answered " << code << ", the page said " << state << "\n";
    }
    const long long seconds = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count();
    const long tries = guesser.Tries();
    // The read after the last one counts the last PIN's wrong PINs.
    ASSERT_FALSE(server_testing::PinOf(page.Read()).empty());
    const std::vector<int> compared = ComparedPerRead();
    int sum = 0;
    for (int count : compared)
        sum += count;
    const int most = compared.empty() ? 0 : *std::max_element(compared.begin(), compared.end());
    std::cout << "from " << addresses << " addresses, " << tries << " wrong PINs in " << seconds << " s ("
              << guesser.Locked() << " refused 101): the owner paired " << paired << " of " << kReads
              << "; of the others the page said why within 5 s of the read " << toldAtRead << ", after that "
              << toldAfterTry << ", not at all " << neither << "; compared wrong PINs: " << sum << " over "
              << kReads + 1 << " reads, at most " << most << " for one\n";
    EXPECT_EQ(guesser.Paired(), 0);
    EXPECT_GE(tries, seconds * 10) << "the guesser fell behind";
    EXPECT_LE(most, 5);
    if (addresses <= 4) {
        EXPECT_GE(paired, kReads - 1);
    }
    EXPECT_EQ(neither, 0);
    EXPECT_GE(server_testing::PhoneGetsIn(m_port, kPhone, kOwnerHost), 0);
}

INSTANTIATE_TEST_SUITE_P(Addresses, PinGuessingHost, ::testing::Values(1, 4, 16, 254),
                         [](const ::testing::TestParamInfo<int>& info) { return "From" + std::to_string(info.param); });
