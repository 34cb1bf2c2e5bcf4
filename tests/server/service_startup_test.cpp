// The real korvelsyncd on free loopback ports: start-up, discovery, admission by the first
// message, the handshake and the web port.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <netinet/in.h>
#include <thread>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/LoopbackSocket.h"
#include "common/ServiceProcess.h"
#include "protocol/HandshakeMessages.h"
#include "protocol/MessageHeader.h"
#include "protocol/SerializeFuncs.h"
#include "server/ConnType.h"
#include "support/DeviceClient.h"

using namespace server_testing;
using testing_support::FreeLoopbackPort;
using testing_support::ReadWholeFile;
using testing_support::ServiceProcess;

namespace {

// A fixed id written into the configuration by the tests that compare it in replies; the other
// tests leave the id to the service.
const std::string kServerId = "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9";
// The OK status element that follows <Root> in each accepted answer body.
const std::string kOkStatus = "<StandardResponse code=\"0\" text=\"OK\"/>";

class ServiceStartupTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Fresh ports for each test: m_port carries both the discovery datagrams and the TCP
        // connections, and m_httpPort carries the web server.
        m_port = FreeLoopbackPort();
        m_httpPort = FreeLoopbackPort();
    }

    // Starts the service with the main folder present (state ready) or missing (storage lost).
    void Start(bool mainFolderPresent = true, const std::string& serviceExtra = "")
    {
        if (mainFolderPresent) {
            ASSERT_EQ(0, mkdir((m_service.Prefix() + "/media/KORVELSyncStorage").c_str(), 0755));
        }
        m_service.WriteConfig(ConfigText(m_port, m_httpPort, serviceExtra));
        m_service.Start();
        // Start returns only once the log shows the UDP thread waiting, which is taken here as the
        // service being up. The whole log goes into the failure message.
        ASSERT_TRUE(m_service.WaitForLog("UDP Thread is waiting for packets...")) << m_service.ReadLog();
    }

    std::string HandshakeReply(const std::string& serverId) const
    {
        // The exact body of an accepted handshake: the declaration, the OK status, version 4.0 and
        // the given server id.
        return kXmlDeclaration + ("<Root>" + kOkStatus + "<HandShakeResponse versionmajor=\"4\" versionminor=\"0\" serverid=\"" +
                                  serverId + "\"/></Root>");
    }

    ServiceProcess m_service;
    int m_port = 0;
    int m_httpPort = 0;
};

std::vector<char> Prefix(const std::vector<char>& bytes, size_t size)
{
    // The first size bytes, used to cut a frame short; size must not exceed the vector's length.
    return std::vector<char>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size));
}

bool Accepts(int port)
{
    // True when a TCP connection to the port succeeds; that connection is closed at once.
    const int fd = ConnectLoopback(port);
    if (fd >= 0)
        close(fd);
    return fd >= 0;
}

// Everything the web server sends for one request, until it closes.
std::string HttpGet(int port, const std::string& target)
{
    // Waits up to 5000 ms for the web port to accept; an empty reply means it never did.
    if (!WaitFor([&] { return Accepts(port); }, 5000))
        return std::string();
    const int fd = ConnectLoopback(port);
    const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    SendAll(fd, std::vector<char>(request.begin(), request.end()));
    std::string reply;
    char buffer[4096];
    // Each turn lets StaysOpenAndSilent watch the socket for up to 3000 ms before recv. Reading
    // ends when that reports true, when recv returns 0 or an error, or after 1000 turns.
    for (int turn = 0; turn < 1000 && !StaysOpenAndSilent(fd, 3000); ++turn) {
        const ssize_t got = recv(fd, buffer, sizeof(buffer), 0);
        if (got <= 0)
            break;
        reply.append(buffer, static_cast<size_t>(got));
    }
    close(fd);
    return reply;
}

std::string StoredServerId(const std::string& config)
{
    const std::string key = "{ServerId} = \"";
    const size_t at = config.find(key);
    if (at == std::string::npos)
        return std::string();
    const size_t start = at + key.size();
    // Takes the text up to the next quote. With no closing quote the length wraps, and substr
    // returns the rest of the file.
    return config.substr(start, config.find('"', start) - start);
}

} // namespace

TEST_F(ServiceStartupTest, StartsListenerAndDiscoveryAndServesTheWebIcon)
{
    Start();
    const std::string log = m_service.ReadLog();
    // A clean start logs the listener, binds the configured port rather than another one, and logs
    // no failure.
    EXPECT_NE(log.find("  -  Listener thread is initiated successfully.\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("Binded to alternative port"), std::string::npos) << log;
    EXPECT_EQ(log.find("Failed"), std::string::npos) << log;

    const std::string config = ReadWholeFile(m_service.ConfigDir() + "/config.cfg");
    // With nothing configured, start-up stores en as the interface language and a 36-character
    // server id.
    EXPECT_NE(config.find("{InterfaceLanguage} = \"en\""), std::string::npos) << config;
    EXPECT_EQ(StoredServerId(config).size(), 36u) << config;

    const std::string reply = HttpGet(m_httpPort, "/favicon.ico");
    EXPECT_EQ(reply.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << reply.substr(0, 200);
    const std::string icon = ReadWholeFile(m_service.BinDir() + "/www/favicon.ico");
    ASSERT_FALSE(icon.empty());
    // The body after the first blank line must equal bin/www/favicon.ico byte for byte.
    EXPECT_EQ(reply.substr(reply.find("\r\n\r\n") + 4), icon);
}

TEST_F(ServiceStartupTest, DiscoveryAnswersValidRequestsOnlyWithNameAndId)
{
    // Starts with kServerId in the config so the discovery body can be compared exactly, with the
    // host name as the server name.
    Start(true, "        {ServerId} = \"" + kServerId + "\"\n");
    const int udp = UdpSocket();
    const std::string expectedBody = kXmlDeclaration + ("<Root>" + kOkStatus + "<DiscoveryResponse serverid=\"" + kServerId +
                                                        "\" servername=\"" + HostName() + "\"/></Root>");

    std::vector<char> request = Frame(eDiscoveryRequest, 77, "");
    ASSERT_TRUE(SendDatagram(udp, m_port, request));
    std::vector<char> answer;
    ASSERT_TRUE(ReceiveDatagram(udp, answer, 3000));
    ASSERT_GT(answer.size(), 16u);
    long long length = 0;
    int command = 0;
    int requestId = 0;
    ReadHeader(answer.data(), length, command, requestId);
    EXPECT_EQ(command, eDiscoveryResponse);
    EXPECT_EQ(requestId, 77);
    // An answer has a 16-byte header whose length counts only the body and whose request id
    // repeats the request's 77.
    EXPECT_EQ(length, static_cast<long long>(answer.size() - 16));
    EXPECT_EQ(std::string(answer.begin() + 16, answer.end()), expectedBody);

    // Only the first 16 bytes of a longer datagram count.
    std::vector<char> longer = Frame(eDiscoveryRequest, 78, "");
    longer.resize(40, 'x');
    ASSERT_TRUE(SendDatagram(udp, m_port, longer));
    ASSERT_TRUE(ReceiveDatagram(udp, answer, 3000));
    ReadHeader(answer.data(), length, command, requestId);
    EXPECT_EQ(requestId, 78);

    const std::vector<std::vector<char>> ignored = {
        Frame(eDiscoveryRequest, 79, "abcde"), // a body length
        Frame(eHandShakeRequest, 80, ""),      // another command
    };
    for (const auto& datagram : ignored) {
        ASSERT_TRUE(SendDatagram(udp, m_port, datagram));
        // Neither a discovery request with a body nor another command gets an answer within 300
        // ms.
        EXPECT_FALSE(ReceiveDatagram(udp, answer, 300)) << "answered request " << datagram.size();
    }
    close(udp);
    // Exactly two answers were sent, those for 77 and 78.
    EXPECT_EQ(CountOf(m_service.ReadLog(), "UDP Thread is sending packet."), 2u);
}

TEST_F(ServiceStartupTest, FirstMessagesThatAreNoHandshakeOfTheApplicationAreClosedUnanswered)
{
    Start();
    std::string lowerMarker = strApplicationMarker;
    for (char& c : lowerMarker)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // A marker without letters would lowercase to itself and make the first case a valid
    // handshake, so the test stops there.
    ASSERT_NE(lowerMarker, strApplicationMarker);

    struct Case {
        const char* what;
        std::vector<char> bytes;
    };
    const std::vector<Case> cases = {
        {"marker in other letter case", Frame(eHandShakeRequest, 1, HandshakeBody(lowerMarker, 2))},
        {"no marker", Frame(eHandShakeRequest, 1,
                            std::string(kXmlDeclaration) + "<Root><HandShakeRequest syncthread=\"2\"/></Root>")},
        {"header without body", Frame(eHandShakeRequest, 1, "")},
        {"body that is no XML", Frame(eHandShakeRequest, 1, "<Root><HandShakeRequest")},
        {"handshake cut short", Prefix(Frame(eHandShakeRequest, 1, HandshakeBody(strApplicationMarker, 2)), 40)},
        {"unknown connection type", Frame(eHandShakeRequest, 1, HandshakeBody(strApplicationMarker, 7))},
    };
    // Each from an address of its own: refusals are logged at most once a second per peer.
    int host = 10;
    for (const Case& c : cases) {
        const std::string source = "127.0.0." + std::to_string(host++);
        const int fd = testing_support::ConnectFrom(source.c_str(), m_port);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(SendAll(fd, c.bytes));
        EXPECT_TRUE(ClosedWithoutReply(fd, 3000)) << c.what;
        close(fd);
    }
    const std::string log = m_service.ReadLog();
    // Every case is logged as a connection attempt. Among the refusals, two are logged as parse
    // failures and one, connection type 7, as unknown.
    EXPECT_EQ(CountOf(log, "Client is trying to connect."), cases.size()) << log;
    EXPECT_EQ(CountOf(log, "IsServerConnectionPacket. Failed to parse incoming data"), 2u) << log;
    EXPECT_EQ(CountOf(log, "Unknown connection type"), 1u) << log;
}

TEST_F(ServiceStartupTest, ControllerAndDeviceHandshakesAreAnsweredWithVersionAndServerId)
{
    Start(true, "        {ServerId} = \"" + kServerId + "\"\n");
    for (int type : {eConnGui, eConnBrowse, eConnSync, eConnPending}) {
        Message reply;
        // Each of the four connection types gets a StandardResponse carrying request id 7 and the
        // exact handshake body. The connection then stays open and silent for 200 ms.
        const int fd = OpenWithHandshake(m_port, type, reply);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(reply.command, eStandardResponse) << type;
        EXPECT_EQ(reply.requestId, 7) << type;
        EXPECT_EQ(reply.body, HandshakeReply(kServerId)) << type;
        EXPECT_TRUE(StaysOpenAndSilent(fd, 200)) << type;
        close(fd);
    }
    const std::string log = m_service.ReadLog();
    // The log holds a response line for each type, told apart by the GU, BR, SY and PE suffixes.
    for (const char* suffix : {"-GU Response: ", "-BR Response: ", "-SY Response: ", "-PE Response: "})
        EXPECT_NE(log.find(suffix), std::string::npos) << suffix << "\n" << log;
}

TEST_F(ServiceStartupTest, MissingMainFolderAnswersDevices103AndStillAdmitsTheController)
{
    Start(false);
    Message reply;
    // Without the storage folder, a syncing device gets 103 with its text and is then closed, and
    // the log notes the missing folder for SY.
    int fd = OpenWithHandshake(m_port, eConnSync, reply);
    EXPECT_EQ(reply.body, kXmlDeclaration + std::string("<Root><StandardResponse code=\"103\" text=\"Storage not "
                                                         "found. Please check server settings\"/></Root>"));
    EXPECT_TRUE(ClosedWithoutReply(fd, 3000));
    close(fd);
    EXPECT_TRUE(m_service.WaitForLog("-SY Storage folder is not found."));

    // A controller is still admitted with an OK handshake.
    fd = OpenWithHandshake(m_port, eConnGui, reply);
    EXPECT_NE(reply.body.find(kOkStatus + "<HandShakeResponse"), std::string::npos) << reply.body;
    close(fd);
}

TEST_F(ServiceStartupTest, SilentPeerHoldsUpNoAdmissionAndIsClosedAfterItsTime)
{
    Start();
    // A connection that sends nothing, opened first and given 100 ms to be accepted.
    const int silent = ConnectLoopback(m_port);
    ASSERT_GE(silent, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));

    const auto start = std::chrono::steady_clock::now();
    Message reply;
    const int admitted = OpenWithHandshake(m_port, eConnGui, reply);
    // The silent peer must not delay the next handshake, which is answered within a second.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_NE(reply.body.find("<HandShakeResponse"), std::string::npos);
    close(admitted);

    EXPECT_TRUE(ClosedWithoutReply(silent, 8000));
    // The silent peer is closed without a reply within 8000 ms, yet no sooner than four seconds
    // after the timer started.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
    close(silent);
}

TEST_F(ServiceStartupTest, ServerIdIsDrawnOnceAndKeptInTheConfiguration)
{
    Start();
    // No ServerId is configured, so the service draws one: 36 characters with 4 at index 14.
    const std::string first = StoredServerId(ReadWholeFile(m_service.ConfigDir() + "/config.cfg"));
    ASSERT_EQ(first.size(), 36u);
    EXPECT_EQ(first[14], '4');

    Message reply;
    int fd = OpenWithHandshake(m_port, eConnGui, reply);
    EXPECT_EQ(reply.body, HandshakeReply(first));
    close(fd);

    m_service.Kill();
    m_service.Start();
    // The log is kept across the restart, so a second listener line marks the new start; the port
    // is then waited for before the handshake.
    ASSERT_TRUE(WaitFor([&] { return CountOf(m_service.ReadLog(), "Listener thread is initiated") == 2; }, 10000));
    ASSERT_TRUE(WaitFor([&] { return Accepts(m_port); }, 5000));
    fd = OpenWithHandshake(m_port, eConnGui, reply);
    EXPECT_EQ(reply.body, HandshakeReply(first));
    close(fd);
    // The restarted service answers with the same id, and the file still holds it.
    EXPECT_EQ(StoredServerId(ReadWholeFile(m_service.ConfigDir() + "/config.cfg")), first);
}

TEST_F(ServiceStartupTest, ASixteenthDeviceConnectionTakesTheFirstOnesSlotWhileControllersAreStillAdmitted)
{
    Start();
    // Each from an address of its own: one address holds at most 4 unauthorised connections.
    int host = 20;
    const auto nextHost = [&host] { return "127.0.0." + std::to_string(host++); };
    std::vector<int> devices;
    for (int i = 0; i < 15; ++i) {
        Message reply;
        // Fifteen device connections, alternating browse and pending, all complete the handshake
        // without authorising.
        devices.push_back(OpenWithHandshake(m_port, i % 2 == 0 ? eConnBrowse : eConnPending, reply, nextHost().c_str()));
        ASSERT_NE(reply.body.find("<HandShakeResponse"), std::string::npos) << i;
    }
    // None of them is authorised: the first accepted gives its slot up.
    Message reply;
    devices.push_back(OpenWithHandshake(m_port, eConnSync, reply, nextHost().c_str()));
    EXPECT_NE(reply.body.find("<HandShakeResponse"), std::string::npos);
    // The sixteenth is admitted, the oldest unauthorised one is closed without a reply, and each
    // of the other fifteen is still open.
    EXPECT_TRUE(ClosedWithoutReply(devices.front(), 3000));
    for (size_t i = 1; i < devices.size(); ++i)
        EXPECT_TRUE(StaysOpenAndSilent(devices[i], 10)) << i;
    EXPECT_TRUE(m_service.WaitForLog("Not authorised yet, closed to make room for a new connection: "));

    // A controller is admitted while the device slots are full.
    const int controller = OpenWithHandshake(m_port, eConnGui, reply);
    EXPECT_NE(reply.body.find("<HandShakeResponse"), std::string::npos);
    close(controller);
    for (int fd : devices)
        close(fd);
}

TEST_F(ServiceStartupTest, UdpPortTakenLeavesDiscoveryOffAndConnectionsOn)
{
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(m_port));
    const int taken = socket(AF_INET, SOCK_DGRAM, 0);
    // Binds the UDP side of the service's port first, so the service's discovery bind fails while
    // its TCP listener on the same number still binds.
    ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);

    m_service.WriteConfig(ConfigText(m_port, m_httpPort));
    ASSERT_EQ(0, mkdir((m_service.Prefix() + "/media/KORVELSyncStorage").c_str(), 0755));
    m_service.Start();
    ASSERT_TRUE(m_service.WaitForLog("Can't bind UDP port. Discovery is not working")) << m_service.ReadLog();
    EXPECT_NE(m_service.ReadLog().find("Failed to bind listener UDP socket.. Error code: 98"), std::string::npos);

    Message reply;
    // A browse handshake still succeeds with discovery off.
    const int fd = OpenWithHandshake(m_port, eConnBrowse, reply);
    EXPECT_NE(reply.body.find("<HandShakeResponse"), std::string::npos);
    close(fd);
    close(taken);
}
