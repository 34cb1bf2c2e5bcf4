// The listener's fallback to the fixed ports 33600 to 33602, which these tests hold
// (support/FallbackPorts.h).
#include <gtest/gtest.h>

#include <unistd.h>
#include <vector>

#include "common/PortReservation.h"
#include "common/ServiceProcess.h"
#include "protocol/MessageHeader.h"
#include "server/ConnType.h"
#include "support/DeviceClient.h"
#include "support/FallbackPorts.h"

using namespace server_testing;
using testing_support::FreeLoopbackPort;
using testing_support::ReadWholeFile;
using testing_support::ServiceProcess;

namespace {

// Each test starts with the three fallback ports held by this program but free to listen on, and
// with the configured port already taken by a listening socket the fixture keeps open, so the
// service's own bind of that port must fail.
class PortFallbackTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!m_fixedPorts.Held())
            GTEST_SKIP() << "another test program holds the ports 33600 to 33602";
        // Each fallback port is probed by listening on it and closing at once, so that a port some
        // other program uses skips the test instead of changing which port the service falls back
        // to.
        for (int port : kFallbackPorts) {
            const int probe = ListenOnLoopback(port);
            if (probe < 0)
                GTEST_SKIP() << "port " << port << " is used by another program";
            close(probe);
        }
        m_port = FreeLoopbackPort();
        m_httpPort = FreeLoopbackPort();
        // Keeping this socket open until TearDown makes the service's bind fail with error 98,
        // which is EADDRINUSE on Linux.
        m_held.push_back(ListenOnLoopback(m_port));
        ASSERT_GE(m_held.back(), 0);
    }
    void TearDown() override
    {
        // This also closes the fallback ports that the second test holds.
        for (int fd : m_held)
            close(fd);
    }

    void Start()
    {
        // The service is expected to start on the configured port and fall back only because that
        // port is taken.
        m_service.WriteConfig(ConfigText(m_port, m_httpPort));
        m_service.Start();
        ASSERT_TRUE(m_service.WaitForLog("Listener thread is initiated successfully.")) << m_service.ReadLog();
    }

    testing_support::HeldPorts m_fixedPorts{kFallbackPorts, kFallbackPortsWaitMs};
    ServiceProcess m_service;
    std::vector<int> m_held;
    int m_port = 0;
    int m_httpPort = 0;
};

} // namespace

TEST_F(PortFallbackTest, TakenConfiguredPortFallsBackTo33600AndStoresIt)
{
    Start();
    ASSERT_TRUE(m_service.WaitForLog("UDP Thread is waiting for packets...")) << m_service.ReadLog();
    const std::string log = m_service.ReadLog();
    EXPECT_NE(log.find("  -  Failed to bind listener socket.. Error code: 98\n"), std::string::npos) << log;
    // 33600 is the first fallback port, and all three are free here, so the listener takes it.
    EXPECT_NE(log.find("  -  Binded to alternative port: 33600\n"), std::string::npos) << log;
    EXPECT_NE(ReadWholeFile(m_service.ConfigDir() + "/config.cfg").find("{Port} = \"33600\""), std::string::npos);

    Message reply;
    // A handshake on 33600 shows that the listener accepts connections there and not only logs the
    // port.
    const int fd = OpenWithHandshake(33600, eConnGui, reply);
    EXPECT_NE(reply.body.find("<HandShakeResponse versionmajor=\"4\""), std::string::npos) << reply.body;
    close(fd);

    // Discovery follows the port the listener bound.
    const int udp = UdpSocket();
    ASSERT_TRUE(SendDatagram(udp, 33600, Frame(eDiscoveryRequest, 5, "")));
    std::vector<char> answer;
    EXPECT_TRUE(ReceiveDatagram(udp, answer, 3000));
    close(udp);
}

TEST_F(PortFallbackTest, NoFreePortLeavesDevicesOutButTheWebInterfaceRuns)
{
    for (int port : kFallbackPorts) {
        m_held.push_back(ListenOnLoopback(port));
        ASSERT_GE(m_held.back(), 0);
    }
    Start();
    ASSERT_TRUE(WaitFor([&] {
        // The expected count of four is one failure for the configured port plus one for each of
        // the three fallback ports.
        return CountOf(m_service.ReadLog(), "Failed to bind listener socket.. Error code: 98") == 4;
    }, 5000)) << m_service.ReadLog();
    EXPECT_EQ(m_service.ReadLog().find("Binded to alternative port"), std::string::npos);

    ASSERT_TRUE(WaitFor([&] {
        const int web = ConnectLoopback(m_httpPort);
        if (web >= 0)
            close(web);
        return web >= 0;
    }, 5000));
    // A timeout of 0 returns -1 while the process still runs, so losing every device port must not
    // stop the service.
    EXPECT_EQ(m_service.WaitForExit(0), -1) << "the service runs on";
}
