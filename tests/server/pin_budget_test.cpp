// The real korvelsyncd against a host that guesses PINs: each read of the PIN on the page gives
// each address one compared try and all of them together a few wrong ones, so a guesser pauses
// pairing only until the owner reads the page again, and the owner pairs with the PIN shown.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "common/ServiceProcess.h"
#include "common/SyncTestClient.h"
#include "support/DeviceClient.h"
#include "support/OwnerPage.h"
#include "support/SharedService.h"
#include "web/support/WebClient.h"

using namespace testing_support;
using Clock = std::chrono::steady_clock;

namespace {

const TestDevice kPhone{"Phone", "02:00:00:00:0f:01", 1};
const char kOwnerHost[] = "127.0.0.2";
const char kGuesserHost[] = "127.0.0.3";
// No PIN the service draws begins with 0.
const char kNeverThePin[] = "0123";
const char kBudgetLine[] = "Too many wrong PIN codes: 5 for the PIN shown, from ";

class PinBudget : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_port = FreeLoopbackPort();
        m_webPort = FreeLoopbackPort();
        ASSERT_TRUE(server_testing::StartSyncService(m_service, SyncServiceConfig(m_port, m_webPort, {kPhone})));
        ASSERT_TRUE(server_testing::WaitFor([&] { return web_testing::PortAccepts(m_webPort); }, 5000));
        m_page.reset(new server_testing::OwnerPage(m_webPort));
    }

    // The authorisation's status for a new sync connection of a new device from the address.
    int PairNew(const std::string& pin, const char* source)
    {
        const int n = ++m_devices;
        SyncTestClient client;
        const int opened = client.Open(m_port, 1, source);
        if (opened != 0)
            return -1000 - opened;
        char mac[18];
        std::snprintf(mac, sizeof(mac), "06:01:00:00:%02x:%02x", (n >> 8) & 0xFF, n & 0xFF);
        return client.Authorise(TestDevice{"New" + std::to_string(n), mac, 1}, pin);
    }

    size_t BudgetLines() const { return server_testing::CountOf(m_service.ReadLog(), kBudgetLine); }

    ServiceProcess m_service;
    int m_port = 0;
    int m_webPort = 0;
    std::unique_ptr<server_testing::OwnerPage> m_page;
    std::atomic<int> m_devices{0};
};

} // namespace

TEST_F(PinBudget, AnAddressTakesOneComparedTryOfAReadAndFiveAddressesPauseItUntilTheNextRead)
{
    std::string shown = server_testing::PinOf(m_page->Read());
    ASSERT_EQ(shown.size(), 4u);
    // Five wrong PINs from one address: one compared, the others refused alike; the PIN shown
    // still pairs from another address without a new read.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(PairNew(kNeverThePin, kGuesserHost), 2003) << i;
    EXPECT_EQ(PairNew(shown, kOwnerHost), 0) << m_service.ReadLog();

    // Five addresses spend the read's wrong PINs: the PIN shown is refused uncompared until the
    // next read, while the known phone gets in.
    shown = server_testing::PinOf(m_page->Read());
    for (int i = 4; i < 9; ++i)
        EXPECT_EQ(PairNew(kNeverThePin, ("127.0.0." + std::to_string(i)).c_str()), 2003) << i;
    EXPECT_EQ(PairNew(shown, kOwnerHost), 2003);
    EXPECT_GE(server_testing::PhoneGetsIn(m_port, kPhone, kOwnerHost), 0);

    const std::string page = m_page->Read();
    EXPECT_NE(page.find(",PausedWrongPins:'5',PausedAddresses:'5'}]"), std::string::npos) << page;
    EXPECT_EQ(PairNew(server_testing::PinOf(page), kOwnerHost), 0) << m_service.ReadLog();
    EXPECT_EQ(BudgetLines(), 1u);
    EXPECT_EQ(server_testing::CountOf(m_service.ReadLog(), std::string(kBudgetLine) + "5 addresses. "), 1u);
    // The read after a pause-free PIN reports no pause.
    EXPECT_EQ(m_page->Read().find("Paused"), std::string::npos);
}

TEST_F(PinBudget, OneAddressGuessingEverySecondForTwoMinutesLeavesTheOwnerPairingEveryFiveSeconds)
{
    const auto kAttack = std::chrono::seconds(120);
    const Clock::time_point start = Clock::now();
    std::atomic<bool> stop{false};
    int guesses = 0;
    int wrong = 0;
    int locked = 0;
    int guessedIn = 0;
    std::thread guesser([&] {
        for (Clock::time_point next = start; !stop; next += std::chrono::seconds(1)) {
            std::this_thread::sleep_until(next);
            const int code = PairNew(kNeverThePin, kGuesserHost);
            ++guesses;
            wrong += code == 2003;
            locked += code == 101;
            guessedIn += code == 0;
        }
    });
    int tries = 0;
    int paired = 0;
    int pausedReads = 0;
    for (Clock::time_point next = start; Clock::now() - start < kAttack; next += std::chrono::seconds(5)) {
        std::this_thread::sleep_until(next);
        const std::string page = m_page->Read();
        pausedReads += page.find("Paused") != std::string::npos;
        ++tries;
        paired += PairNew(server_testing::PinOf(page), kOwnerHost) == 0;
    }
    stop = true;
    guesser.join();
    std::cout << "owner paired " << paired << " of " << tries << " tries in "
              << std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count() << " s, " << pausedReads
              << " reads ended a pause; the guesser's " << guesses << " tries: " << wrong << " answered 2003, "
              << locked << " refused 101 (its address locked), " << guessedIn << " paired\n";
    EXPECT_GE(tries, 23);
    EXPECT_GE(paired * 10, tries * 9);
    EXPECT_EQ(guessedIn, 0);
    EXPECT_GE(guesses, 100);
}
