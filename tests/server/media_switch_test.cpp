// The media-sync switch of the server core running in this process, with device connections
// of every type in its pools.
#include <gtest/gtest.h>

#include <atomic>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <boost/filesystem/operations.hpp>

#include "common/JoinedThreads.h"
#include "common/ServiceProcess.h"
#include "protocol/MessageHeader.h"
#include "protocol/StatusCodes.h"
#include "server/ConnType.h"
#include "server/ServiceCore.h"
#include "support/DeviceClient.h"
#include "support/InProcessCore.h"

using namespace server_testing;

namespace {

// The status element that a handshake reply must carry right before "<HandShakeResponse" for
// Admitted to count the connection as accepted.
const std::string kOkStatus = "<StandardResponse code=\"0\" text=\"OK\"/>";
// The whole body of the reply that RefusedReply returns while devices are kept out; tests compare
// it byte for byte, declaration included.
const std::string kStoppedReply =
    std::string(kXmlDeclaration) + "<Root><StandardResponse code=\"102\" text=\"Server is stopped. Please start it\"/></Root>";

class MediaSwitchTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_port = testing_support::FreeLoopbackPort();
        const InProcessPrefix& prefix =
            PrepareInProcessPrefix(ConfigText(s_port, testing_support::FreeLoopbackPort()));
        mkdir(prefix.mainFolder.c_str(), 0755);
        // The core is one instance for the whole process, so if the suite is set up again in the
        // same process, Run is not called a second time.
        static bool running = false;
        if (!running) {
            ASSERT_TRUE(CServerCore::Instance().Run());
            running = true;
        }
        // The first test probes discovery at once, so setup waits up to 5000 ms for the log line
        // of a ready UDP thread.
        ASSERT_TRUE(WaitFor([] { return Prefix().ReadLog().find("UDP Thread is waiting") != std::string::npos; },
                            5000));
    }
    void SetUp() override
    {
        // Tests leave the switch off or the state changed, so each one starts from the switch on
        // and the server ready.
        ASSERT_EQ(Core().EnableZadivUzed(true), 0);
        ASSERT_EQ(Core().GetServerState(), eServerReady);
    }

    static const InProcessPrefix& Prefix() { return PrepareInProcessPrefix(""); }
    static CServerCore& Core() { return CServerCore::Instance(); }

    // Asks every 100 ms: a discovery thread just started may not have bound its port yet.
    static bool DiscoveryAnswers(int timeoutMs)
    {
        const int udp = UdpSocket();
        std::vector<char> answer;
        bool answered = false;
        // With timeoutMs 3000 this makes up to 30 rounds of one datagram and a 100 ms wait, and
        // stops at the first answer; 300 gives only three rounds.
        for (int waited = 0; waited < timeoutMs && !answered; waited += 100)
            answered = SendDatagram(udp, s_port, Frame(eDiscoveryRequest, 3, "")) && ReceiveDatagram(udp, answer, 100);
        close(udp);
        return answered;
    }

    // A connection whose handshake was answered with status 0.
    static int Admitted(int type)
    {
        Message reply;
        const int fd = OpenWithHandshake(s_port, type, reply);
        // A refused handshake fails the expectation here but still returns the descriptor, so the
        // caller closes it either way.
        EXPECT_NE(reply.body.find(kOkStatus + "<HandShakeResponse"), std::string::npos) << type << reply.body;
        return fd;
    }

    static std::string RefusedReply(int type)
    {
        Message reply;
        const int fd = OpenWithHandshake(s_port, type, reply);
        // A refused connection gets its one reply and is then closed by the server within 3000 ms
        // with nothing more sent; the body is returned for the caller to compare.
        EXPECT_TRUE(ClosedWithoutReply(fd, 3000)) << type;
        close(fd);
        return reply.body;
    }

    static int s_port;
};

int MediaSwitchTest::s_port = 0;

} // namespace

TEST_F(MediaSwitchTest, SwitchingOffEndsDeviceConnectionsOnlyAndSwitchingOnAdmitsThemAgain)
{
    const int browse = Admitted(eConnBrowse);
    const int sync = Admitted(eConnSync);
    const int pending = Admitted(eConnPending);
    const int controller = Admitted(eConnGui);
    // Discovery must answer before the switch, so a silence after it comes from the switch.
    ASSERT_TRUE(DiscoveryAnswers(3000));

    std::atomic<int> result{-1};
    testing_support::JoinedThreads off;
    // The switch-off runs on a thread of its own so the test can probe the device connections
    // while the call may still be running; result starts at -1 so an unfinished call never reads
    // as 0.
    off.Start([&] { result = Core().EnableZadivUzed(false); });
    ASSERT_TRUE(WaitFor([] { return Core().GetServerState() == eServerStopped; }, 5000));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Each device connection leaves on its own; a byte sent to it finds the socket closed.
    const std::vector<char> ping = Frame(ePing, 9, "");
    for (int fd : {browse, sync, pending}) {
        bool closed = false;
        // The ping goes out one byte at a time with a 200 ms check after each, so a socket the
        // server already closed is found before the whole frame is sent.
        for (size_t i = 0; i < ping.size() && !closed; ++i) {
            SendAll(fd, std::vector<char>(1, ping[i]));
            closed = ClosedWithoutReply(fd, 200);
        }
        EXPECT_TRUE(closed);
        close(fd);
    }
    // The thread is joined before result is read, so the switch-off has returned.
    off.StopAndJoin();
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(Core().IsZadivUzedEnabled());
    EXPECT_NE(Prefix().ReadConfig().find("{Enable} = \"0\""), std::string::npos) << Prefix().ReadConfig();
    const std::string log = Prefix().ReadLog();
    // Only the three device connections are ended; the controller adds no line.
    EXPECT_EQ(CountOf(log, " Client is disconnected by 'STOP SERVER' command"), 3u) << log;
    EXPECT_NE(log.find("  -  UDP thread is finished\n"), std::string::npos) << "discovery stopped before the switch returned";
    EXPECT_FALSE(DiscoveryAnswers(300));

    // The controller stays and is still served.
    ASSERT_TRUE(SendAll(controller, ping));
    EXPECT_TRUE(StaysOpenAndSilent(controller, 300));
    close(controller);

    EXPECT_EQ(RefusedReply(eConnBrowse), kStoppedReply);
    EXPECT_EQ(RefusedReply(eConnPending), kStoppedReply);
    // A controller connection is still admitted while devices are refused, and switching off a
    // second time succeeds with 0.
    close(Admitted(eConnGui));
    EXPECT_EQ(Core().EnableZadivUzed(false), 0);

    // A folder move ends in the stopped state it started from; a lost storage folder that is
    // back says "ready", but devices stay out.
    Core().SetServerIsBusy(true);
    // Busy and then not busy returns to the stopped state the switch set, not to ready.
    Core().SetServerIsBusy(false);
    EXPECT_EQ(Core().GetServerState(), eServerStopped);
    EXPECT_EQ(RefusedReply(eConnSync), kStoppedReply);
    Core().SetStorageLost(true);
    Core().SetStorageLost(false);
    EXPECT_EQ(RefusedReply(eConnBrowse), kStoppedReply);

    // Counting start lines before and after proves that switching on starts the server once and
    // that a second switch-on at 259 starts nothing.
    const size_t starts = CountOf(Prefix().ReadLog(), "Server started successfully.");
    EXPECT_EQ(Core().EnableZadivUzed(true), 0);
    EXPECT_EQ(Core().GetServerState(), eServerReady);
    EXPECT_EQ(CountOf(Prefix().ReadLog(), "Server started successfully."), starts + 1);
    EXPECT_TRUE(DiscoveryAnswers(3000));
    close(Admitted(eConnSync));
    EXPECT_EQ(Core().EnableZadivUzed(true), 0);
    EXPECT_EQ(CountOf(Prefix().ReadLog(), "Server started successfully."), starts + 1) << "started nothing";
}

TEST_F(MediaSwitchTest, ConcurrentSwitchesEndInOneConsistentState)
{
    std::vector<std::thread> switchers;
    for (int t = 0; t < 3; ++t) {
        switchers.emplace_back([t] {
            // With (i + t) % 2, thread 0 begins by switching on and thread 1 by switching off, so
            // calls of opposite direction interleave.
            for (int i = 0; i < 15; ++i)
                Core().EnableZadivUzed((i + t) % 2 == 0);
        });
    }
    for (std::thread& switcher : switchers)
        switcher.join();

    const bool enabled = Core().IsZadivUzedEnabled();
    EXPECT_EQ(Core().GetServerState(), enabled ? eServerReady : eServerStopped);
    // The wait is 3000 ms where an answer is expected and 300 ms where silence is, so a stopped
    // discovery costs little time.
    EXPECT_EQ(DiscoveryAnswers(enabled ? 3000 : 300), enabled);
    Core().EnableZadivUzed(!enabled);
    EXPECT_EQ(DiscoveryAnswers(!enabled ? 3000 : 300), !enabled);
    // None of the interleaved starts may log a failed bind of the discovery socket.
    EXPECT_EQ(Prefix().ReadLog().find("Failed to bind listener UDP socket"), std::string::npos);
}

TEST_F(MediaSwitchTest, ASyncDeviceThatAuthorisesAfterTheSwitchOffIsRefusedAndTheStateStaysStopped)
{
    // Its handshake came while media synchronisation was on, its authorisation after the switch.
    ASSERT_EQ(Core().EnableZadivUzed(false), 0);
    const CSyncDevice late(L"Late", "02:00:00:00:0f:01");
    // The refusal must leave the sync list empty, and removing the device that was never added
    // must keep the state stopped.
    EXPECT_EQ(Core().AddDeviceToSyncList(late), eStatusServerStopped);
    EXPECT_EQ(Core().GetServerState(), eServerStopped);
    EXPECT_TRUE(Core().GetCurrentSyncList().empty());
    Core().RemoveDeviceFromSyncList(late);
    EXPECT_EQ(Core().GetServerState(), eServerStopped);
}

TEST_F(MediaSwitchTest, MissingMainFolderIsFoundByTheHandshakeEvenWhileSwitchedOff)
{
    ASSERT_EQ(Core().EnableZadivUzed(false), 0);
    boost::system::error_code ec;
    // remove_all returns the number of entries removed, so more than zero shows the main folder
    // existed.
    ASSERT_GT(boost::filesystem::remove_all(Prefix().mainFolder, ec), 0u) << ec.message();
    EXPECT_EQ(RefusedReply(eConnBrowse), kStoppedReply);
    // The handshake finds the folder gone even while switched off, and the state becomes storage
    // lost though the reply still says stopped.
    EXPECT_EQ(Core().GetServerState(), eServerStorageLost);
    close(Admitted(eConnGui));

    // Switching on again keeps the state until the folder is back.
    EXPECT_EQ(Core().EnableZadivUzed(true), 0);
    EXPECT_EQ(Core().GetServerState(), eServerStorageLost);
    // While storage stays lost, a device handshake is answered with code 103.
    EXPECT_NE(RefusedReply(eConnSync).find("<StandardResponse code=\"103\""), std::string::npos);
    // The owner's recreate makes it again.
    ASSERT_EQ(Core().RecreateMainFolder(), 0);
    close(Admitted(eConnSync));
}

TEST_F(MediaSwitchTest, DiscoveryCarriesTheCurrentServerName)
{
    const std::wstring before = Core().GetServerName();
    // A non-ASCII name must reach the discovery answer UTF-8 encoded, hence the byte pair the
    // search below looks for.
    ASSERT_EQ(Core().SetServerName(L"Attic \u00c5"), 0);
    const int udp = UdpSocket();
    std::vector<char> answer;
    ASSERT_TRUE(SendDatagram(udp, s_port, Frame(eDiscoveryRequest, 3, "")));
    ASSERT_TRUE(ReceiveDatagram(udp, answer, 3000));
    close(udp);
    EXPECT_NE(std::string(answer.begin(), answer.end()).find("servername=\"Attic \xc3\x85\""), std::string::npos);
    // The old name is put back so later tests see the server as before.
    Core().SetServerName(before);
}
