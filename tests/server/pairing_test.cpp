// Pairing by PIN against the server core running in this process, with the lock-out clock
// in the test's hands.
#include <gtest/gtest.h>

#include <chrono>
#include <sys/stat.h>

#include "common/ServiceProcess.h"
#include "common/SyncTestClient.h"
#include "server/PinAttemptGuard.h"
#include "server/ServiceCore.h"
#include "support/DeviceClient.h"
#include "support/InProcessCore.h"

using testing_support::SyncTestClient;
using testing_support::TestDevice;

namespace {

const char kLockOutLine[] = "Too many wrong PIN codes from 127.0.0.1. Pairing of new devices from there is refused for ";
const char kAddress[] = "127.0.0.1";

std::chrono::steady_clock::time_point g_now = std::chrono::steady_clock::time_point() + std::chrono::hours(1);

void Advance(std::chrono::seconds step) { g_now += step; }

class Pairing : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_port = testing_support::FreeLoopbackPort();
        const server_testing::InProcessPrefix& prefix = server_testing::PrepareInProcessPrefix(
            server_testing::ConfigText(s_port, testing_support::FreeLoopbackPort()));
        mkdir(prefix.mainFolder.c_str(), 0755);
        CPinAttemptGuard::Instance().SetClock([] { return g_now; });
        ASSERT_TRUE(CServerCore::Instance().Run());
        ASSERT_TRUE(server_testing::WaitFor(
            [] { return Prefix().ReadLog().find("UDP Thread is waiting") != std::string::npos; }, 5000));
    }

    static const server_testing::InProcessPrefix& Prefix() { return server_testing::PrepareInProcessPrefix(""); }

    // The authorisation's status for a new sync connection of the device.
    static int Authorise(const TestDevice& device, const std::string& pin)
    {
        SyncTestClient client;
        EXPECT_EQ(client.Open(s_port, 1), 0);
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
};

int Pairing::s_port = 0;

} // namespace

TEST_F(Pairing, NewDeviceNeedsTheShownPinAndGuessingIsLockedOut)
{
    const std::string pin = CServerCore::Instance().UpdatePINCode();
    const TestDevice paired = NewDevice();
    ASSERT_EQ(Authorise(paired, pin), 0);
    EXPECT_TRUE(server_testing::WaitFor([&] { return Prefix().ReadConfig().find(paired.mac) != std::string::npos; },
                                        2000));

    for (int i = 0; i < CPinAttemptGuard::nWrongInARowLimit; ++i)
        EXPECT_EQ(Authorise(NewDevice(), WrongPin(pin)), 2003) << i;
    EXPECT_EQ(server_testing::CountOf(Prefix().ReadLog(), std::string(kLockOutLine) + "30 seconds"), 1u);

    // Locked: the right PIN does not pair a new device (busy, try later), a known one still
    // gets in, and the PIN stays the one shown.
    const TestDevice waiting = NewDevice();
    EXPECT_EQ(Authorise(waiting, pin), 101);
    EXPECT_TRUE(server_testing::WaitFor([&] { return Authorise(paired, "no pin") == 0; }, 2000));
    EXPECT_TRUE(CServerCore::Instance().CheckPINCode(pin));

    Advance(std::chrono::seconds(29));
    EXPECT_EQ(Authorise(waiting, pin), 101);
    Advance(std::chrono::seconds(2));
    EXPECT_EQ(Authorise(waiting, pin), 0);

    // Wrong PINs that are not in a row with four others do not lock.
    for (int i = 0; i < CPinAttemptGuard::nWrongInARowLimit - 1; ++i)
        EXPECT_EQ(Authorise(NewDevice(), WrongPin(pin)), 2003);
    EXPECT_EQ(Authorise(NewDevice(), pin), 0);
    EXPECT_EQ(Authorise(NewDevice(), WrongPin(pin)), 2003);
    EXPECT_EQ(Authorise(NewDevice(), pin), 0);
    EXPECT_EQ(server_testing::CountOf(Prefix().ReadLog(), kLockOutLine), 1u);
}

TEST_F(Pairing, LockOutsDoubleUpToTenMinutes)
{
    CPinAttemptGuard& guard = CPinAttemptGuard::Instance();
    Advance(std::chrono::hours(1));
    guard.RecordRightPin(kAddress);
    const long expected[] = {30, 60, 120, 240, 480, 600, 600};
    for (long seconds : expected) {
        for (int i = 0; i < CPinAttemptGuard::nWrongInARowLimit; ++i) {
            EXPECT_FALSE(guard.IsLocked(kAddress));
            EXPECT_TRUE(guard.TryPin(kAddress, false));
        }
        EXPECT_TRUE(guard.IsLocked(kAddress));
        EXPECT_FALSE(guard.TryPin(kAddress, true));
        EXPECT_FALSE(guard.IsLocked("127.0.0.2"));
        Advance(std::chrono::seconds(seconds - 1));
        EXPECT_TRUE(guard.IsLocked(kAddress)) << seconds;
        Advance(std::chrono::seconds(1));
        EXPECT_FALSE(guard.IsLocked(kAddress)) << seconds;
    }
    guard.RecordRightPin(kAddress);
    for (int i = 0; i < CPinAttemptGuard::nWrongInARowLimit; ++i)
        guard.TryPin(kAddress, false);
    Advance(std::chrono::seconds(30));
    EXPECT_FALSE(guard.IsLocked(kAddress));
}
