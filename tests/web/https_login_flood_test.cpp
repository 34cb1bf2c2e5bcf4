// The real korvelsyncd over HTTPS while several addresses flood the web port with openings
// they give up, or hold slow heads at their limit, on busy CPUs: the owner's browser on a slow
// link still logs in.
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/BusyCpus.h"
#include "support/HttpsService.h"
#include "support/ShutOpenings.h"
#include "support/SlowClients.h"
#include "support/WebClient.h"

using namespace web_testing;
using testing_support::BusyCpus;
using Clock = std::chrono::steady_clock;

namespace {

// Pass phrase of the key the SlowOwnerService is started with.
const char kPassPhrase[] = "service pass phrase";
// Login attempts per case; at least 9 of them must get in.
const int kTries = 10;

// Most web connections one address holds at once.
const int kPerAddress = 8;

// ShutHellos send a whole ClientHello and shut; ResetHeads send part of a head and reset;
// SlowHeads hold half a ClientHello open through SlowClients, kPerAddress connections per address.
enum class Flood { ShutHellos, ResetHeads, SlowHeads };

struct FloodCase {
    int addresses;
    Flood flood;
};

// Readable kind for the printed summary; SlowHeads breaks out of the switch so that every path
// reaches a return.
const char* KindOf(Flood flood)
{
    switch (flood) {
    case Flood::ShutHellos:
        return "shut ClientHellos";
    case Flood::ResetHeads:
        return "reset partial heads";
    case Flood::SlowHeads:
        break;
    }
    return "slow heads";
}

// Indexed by the enum's value, so the names must stay in Flood's order; {8, Flood::ResetHeads}
// becomes "8AddressesResetPartialHeads".
std::string TestName(const FloodCase& c)
{
    static const char* const kinds[] = {"ShutClientHellos", "ResetPartialHeads", "SlowHeads"};
    return std::to_string(c.addresses) + "Addresses" + kinds[static_cast<int>(c.flood)];
}

// gtest calls this to print the parameter in its messages.
void PrintTo(const FloodCase& c, std::ostream* out) { *out << c.addresses << " addresses, " << KindOf(c.flood); }

// Half a ClientHello, and the start of a plain request head.
std::vector<std::string> PartialHeads()
{
    const std::string hello = TlsClientHello();
    // For an odd length the half is rounded down.
    return {hello.substr(0, hello.size() / 2), "GET / HT"};
}

// The floods of openings given up from each address, as the case has them.
std::vector<std::unique_ptr<ShutOpenings>> OpeningFloods(const FloodCase& c, int port)
{
    std::vector<std::unique_ptr<ShutOpenings>> floods;
    // Slow heads are held by SlowClients, so this case gets no ShutOpenings.
    if (c.flood == Flood::SlowHeads)
        return floods;
    const bool shut = c.flood == Flood::ShutHellos;
    const std::vector<std::string> openings = shut ? std::vector<std::string>{TlsClientHello()} : PartialHeads();
    // One ShutOpenings per source address; each sends the openings and ends them the way the case
    // needs.
    for (const std::string& source : LoopbackAddresses(3, c.addresses))
        floods.push_back(std::make_unique<ShutOpenings>(source.c_str(), port, openings, c.addresses <= 4 ? 2 : 1,
                                                        shut ? ShutOpenings::End::Shut : ShutOpenings::End::Reset));
    return floods;
}

class HttpsLoginFlood : public ::testing::TestWithParam<FloodCase> {};

} // namespace

TEST_P(HttpsLoginFlood, TheOwnersLoginOverASlowLinkGetsInNineTimesInTenOnBusyCpus)
{
    const FloodCase& c = GetParam();
    SlowOwnerService served;
    ASSERT_NO_FATAL_FAILURE(served.Start(kPassPhrase));
    const int port = served.HttpsPort();

    // Half again as many busy processes as usable CPUs, e.g. 12 on 8 CPUs.
    const BusyCpus busy(testing_support::UsableCpus() * 3 / 2, 120);
    std::vector<std::unique_ptr<ShutOpenings>> floods = OpeningFloods(c, port);
    std::unique_ptr<SlowClients> slow;
    if (c.flood == Flood::SlowHeads)
        slow = std::make_unique<SlowClients>(LoopbackAddresses(3, c.addresses), port, kPerAddress,
                                             PartialHeads().front());
    // A second for the floods to get going before the first login.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    // The log's growth during the logins is scaled to a minute: 3000 bytes added over 30 seconds
    // prints 6000.
    const off_t before = served.Service().LogBytes();
    const Clock::time_point start = Clock::now();
    const int loggedIn = served.Owner().CountLogins(kTries);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const off_t added = served.Service().LogBytes() - before;
    // Connections are counted before each flood stops; the floods and slow clients end before the
    // summary, while the busy processes last until the test ends.
    int opened = slow ? slow->Opened() : 0;
    for (const auto& flood : floods) {
        opened += flood->Opened();
        flood->Stop();
    }
    floods.clear();
    slow.reset();
    std::cout << loggedIn << " of " << kTries << " logins over the slow link got in while " << c.addresses
              << " addresses flooded " << KindOf(c.flood) << " (" << opened << " connections) beside " << busy.Running()
              << " busy processes; the log grew by " << static_cast<long long>(added * 60 / seconds)
              << " bytes a minute\n";
    EXPECT_GE(loggedIn, 9);
}

// Seven cases; slow heads run only from 8 addresses, and TestName names each one.
INSTANTIATE_TEST_SUITE_P(
    Floods, HttpsLoginFlood,
    ::testing::Values(FloodCase{2, Flood::ShutHellos}, FloodCase{8, Flood::ShutHellos}, FloodCase{64, Flood::ShutHellos},
                      FloodCase{2, Flood::ResetHeads}, FloodCase{8, Flood::ResetHeads}, FloodCase{64, Flood::ResetHeads},
                      FloodCase{8, Flood::SlowHeads}),
    [](const ::testing::TestParamInfo<FloodCase>& info) { return TestName(info.param); });
