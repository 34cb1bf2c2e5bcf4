/*
 * Starts the whole service as a child process (ServiceProcess) configured for HTTPS with an
 * encrypted key, and talks to it over TLS from chosen loopback addresses. The tests check what it
 * serves and stores, that openssl s_client accepts a certificate made by the service's own maker,
 * and that per-address connection limits keep the owner's login served while other addresses hold,
 * fail or flood connections. SocketsHeldFrom reads /proc/net/tcp to count held sockets, PortTaker
 * occupies a port so that the start fails, and LogLines picks the log lines a failed start must
 * write. The last test probes which TLS 1.2 cipher suites the service accepts.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <set>
#include <sstream>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <boost/filesystem/operations.hpp>

#include "common/ChildProcess.h"
#include "common/LoopbackSocket.h"
#include "common/ServiceProcess.h"
#include "media/devices/SettingsManager.h"
#include "platform/Functions.h"
#include "platform/KRSettings.h"
#include "common/BusyCpus.h"
#include "support/CertificateMaker.h"
#include "support/HttpsService.h"
#include "support/IdleConnections.h"
#include "support/ShutOpenings.h"
#include "support/SlowClients.h"
#include "support/TestCertificate.h"
#include "support/WebClient.h"
#include "web/admission/PeerAdmission.h"
#include "web/base64.h"

using namespace web_testing;
using testing_support::BusyCpus;
using testing_support::FreeLoopbackPort;
using testing_support::ServiceProcess;

namespace {

// Pass phrase of every key these tests write or make.
const char kPassPhrase[] = "service pass phrase";

// Most web connections one address holds at once.
const int kPerAddress = 8;
// The readiness probe's connection from 127.0.0.1 may still count for a moment; an attack
// measured by its count comes from an address of its own.
const char kAttacker[] = "127.0.0.3";

// The service serving over HTTPS a certificate for "C = DE, CN = 127.0.0.1" that its own maker
// made in the maker's folder.
void ServeMadeCertificate(ServiceProcess& service, CertificateMakerFolder& maker, CDataHttpOptions& web)
{
    CRequestSSLCertGenerate request;
    request.m_strPassPhrase = kPassPhrase;
    request.m_strCountry = "DE";
    request.m_strCommonName = "127.0.0.1";
    const auto made = maker.Make(request);
    // An ASSERT in a helper ends only the helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE.
    ASSERT_EQ(0, made.code);
    web = HttpsOptions(made.path, kPassPhrase);
    StartWith(service, web);
}


} // namespace

TEST(HttpsService, ServesTheIconOverTlsWithTheEncryptedKeyAndStoredPassPhrase)
{
    ServiceProcess service;
    // The key goes in the service's own prefix; StartWith starts the service with these options.
    const CDataHttpOptions web = HttpsOptions(WriteEncryptedPem(service.Prefix(), kPassPhrase), kPassPhrase);
    StartWith(service, web);
    // The config must not hold the pass phrase in clear.
    EXPECT_EQ(std::string::npos, ReadFile(service.ConfigDir() + "/config.cfg").find(kPassPhrase))
        << "the pass phrase is stored encrypted";

    const std::string reply = TlsExchange(web.m_nHttpsPort, GetRequest(web.m_nHttpsPort, "/favicon.ico"));
    EXPECT_EQ(200, StatusOf(reply));
    // The icon served over TLS is the file under www in the service's bin folder.
    EXPECT_EQ(ReadFile(service.BinDir() + "/www/favicon.ico"), BodyOf(reply));
    EXPECT_FALSE(PortAccepts(web.m_nHttpPort)) << "only the HTTPS port listens";
}

TEST(HttpsService, OpensslCompletesAHandshakeWithTheCertificateTheMakerWrote)
{
    // Both openssl tests skip rather than fail where the command is missing.
    if (RunCommand({"openssl", "version"}).status != 0)
        GTEST_SKIP() << "the openssl command is not installed";
    CertificateMakerFolder maker;
    ServiceProcess service;
    CDataHttpOptions web;
    ASSERT_NO_FATAL_FAILURE(ServeMadeCertificate(service, maker, web));

    const std::string port = std::to_string(web.m_nHttpsPort);
    // -ign_eof keeps s_client connected after its input ends, so the reply to the GET arrives
    // before it exits.
    const CommandOutput client = RunCommand({"openssl", "s_client", "-connect", "127.0.0.1:" + port, "-ign_eof"},
                                            "GET /favicon.ico HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\n\r\n");
    EXPECT_EQ(0, client.status) << client.text;
    EXPECT_NE(std::string::npos, client.text.find("subject=C = DE, CN = 127.0.0.1")) << client.text;
    EXPECT_NE(std::string::npos, client.text.find("Server public key is 2048 bit")) << client.text;
    EXPECT_NE(std::string::npos, client.text.find("HTTP/1.1 200 OK")) << client.text;
    // The certificate served is the one the maker wrote.
    const std::string cert = ReadFile(maker.File("x509.pem"));
    // s_client prints the served certificate; the maker's x509.pem, without its last character,
    // must appear in that output.
    EXPECT_NE(std::string::npos, client.text.find(cert.substr(0, cert.size() - 1))) << client.text;
    EXPECT_FALSE(PortAccepts(web.m_nHttpPort)) << "only the HTTPS port listens";
}

TEST(HttpsService, SlowConnectionsFromOneAddressLeaveTheOwnersLoginServed)
{
    ServiceProcess service;
    const CDataHttpOptions web = HttpsOptions(WriteEncryptedPem(service.Prefix(), kPassPhrase), kPassPhrase);
    StartWith(service, web);
    const int port = web.m_nHttpsPort;
    // The owner's login and a status query from another host; the milliseconds they took.
    const auto ownerIsServed = [port] {
        const auto start = std::chrono::steady_clock::now();
        const std::string login = TlsExchangeFrom("127.0.0.2", port, GetRequest(port, "/", DefaultLoginHeader()));
        const std::string status = TlsExchangeFrom("127.0.0.2", port, GetRequest(port, "/query_status"));
        EXPECT_EQ(StatusOf(login), 302) << login;
        EXPECT_NE(login.find("Set-Cookie: session="), std::string::npos) << login;
        EXPECT_EQ(StatusOf(status), 200) << status;
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    };
    // The same exchange before any idle connection, printed for comparison.
    const auto quietMs = ownerIsServed();

    // Every other one sends the first byte of a TLS handshake record, the rest send nothing.
    IdleConnections slow(kAttacker, port, 100, {"\x16", ""});
    ASSERT_EQ(slow.Opened(), 100);
    // Beyond kPerAddress held connections the server closes the rest: 100 - 8 = 92 closings within
    // the wait.
    const int refused = 100 - kPerAddress;
    EXPECT_EQ(slow.ClosedByServer(refused, 3000), refused);

    const auto attackMs = ownerIsServed();
    std::cout << "during the attack the owner's login and /query_status over TLS took " << attackMs << " ms ("
              << quietMs << " ms before it)\n";
    // Still 92 after the owner's requests, so the eight it kept were not dropped to serve them.
    EXPECT_EQ(slow.ClosedByServer(0, 0), refused);
}

TEST(HttpsService, PartialClientHellosFromEightAddressesLeaveTheOwnersLoginAndStatusAnsweredWithinTwoSeconds)
{
    ServiceProcess service;
    const CDataHttpOptions web = HttpsOptions(WriteEncryptedPem(service.Prefix(), kPassPhrase), kPassPhrase);
    StartWith(service, web);
    const int port = web.m_nHttpsPort;
    // A handshake record that announces a ClientHello of 512 bytes and brings its first six.
    const std::string partialHello("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11);
    // Eight addresses each hold kPerAddress connections stuck in that partial record.
    SlowClients attack(LoopbackAddresses(3, 8), port, kPerAddress, partialHello);
    // Gives them a second to take their slots before the owner tries.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const int admitted = OwnerTriesServed(
        attack,
        [port] {
            const std::string login = TlsExchangeFrom("127.0.0.2", port, GetRequest(port, "/", DefaultLoginHeader()));
            return StatusOf(login) == 302 && login.find("Set-Cookie: session=") != std::string::npos;
        },
        [port] { return StatusOf(TlsExchangeFrom("127.0.0.2", port, GetRequest(port, "/query_status"))) == 200; });
    // At least 9 of the owner's tries must be served.
    EXPECT_GE(admitted, 9);
}

TEST(HttpsService, FailedHandshakesGiveTheAddressItsWholeLimitBack)
{
    ServiceProcess service;
    const CDataHttpOptions web = HttpsOptions(WriteEncryptedPem(service.Prefix(), kPassPhrase), kPassPhrase);
    StartWith(service, web);
    const int port = web.m_nHttpsPort;

    // Plain HTTP on the TLS port fails the handshake; a whole exchange over TLS ends normally.
    for (int i = 0; i < 200; ++i) {
        // Every fourth pass, when i % 4 is 3, is a whole TLS exchange for the icon; the other 150
        // send plain HTTP to the TLS port and must not come back as 200.
        if (i % 4 == 3)
            ASSERT_EQ(StatusOf(TlsExchange(port, GetRequest(port, "/favicon.ico"))), 200) << i;
        else
            ASSERT_TRUE(PlainExchange(port, GetRequest(port, "/")).find("HTTP/1.1 200") == std::string::npos) << i;
    }
    IdleConnections held("127.0.0.1", port, kPerAddress + 1, {"\x16"});
    ASSERT_EQ(held.Opened(), kPerAddress + 1);
    EXPECT_EQ(held.ClosedByServer(2, 1000), 1);
}

namespace {

// The sockets that some process holds (its file, not an orphan the kernel finishes) of
// connections from the address to port.
int SocketsHeldFrom(int port, const char* address)
{
    // Eight hex digits and a NUL.
    char remote[9];
    in_addr peer{};
    inet_pton(AF_INET, address, &peer);
    std::snprintf(remote, sizeof(remote), "%08X", peer.s_addr);
    std::istringstream table(ReadFile("/proc/net/tcp"));
    std::string line;
    // Skips the column header.
    std::getline(table, line);
    int held = 0;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, peerEnd, state, queues, timer, retransmits, uid, timeout, inode;
        fields >> slot >> local >> peerEnd >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
        // The local port is the hex after the colon; a row counts when it is on the port, its peer
        // matches, and an inode other than 0 shows that a process owns the socket.
        held += std::stoi(local.substr(local.find(':') + 1), nullptr, 16) == port && peerEnd.compare(0, 8, remote) == 0 &&
                inode != "0";
    }
    return held;
}

} // namespace

TEST(HttpsService, TheOwnersLoginOverASlowLinkGetsInWhileOneAddressFloodsOpeningsItShutsOnBusyCpus)
{
    SlowOwnerService served;
    ASSERT_NO_FATAL_FAILURE(served.Start(kPassPhrase));
    const int port = served.HttpsPort();

    // Half again as many busy processes as usable CPUs, as in the flood cases.
    const BusyCpus busy(testing_support::UsableCpus() * 3 / 2, 90);
    // One address opens connections and shuts them, with a ClientHello or the start of a plain
    // head.
    const ShutOpenings flood(kAttacker, port, {TlsClientHello(), "GET / HT"});
    std::atomic<bool> tried{false};
    std::atomic<int> mostHeld{0};
    // Every 50 ms, until the logins end, counts the sockets the service holds from that address
    // and keeps the largest count.
    std::thread counter([&] {
        while (!tried) {
            mostHeld = std::max(mostHeld.load(), SocketsHeldFrom(port, kAttacker));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const int loggedIn = served.Owner().CountLogins(10);
    // The flag stops the sampler; the join comes before mostHeld is read for the printout.
    tried = true;
    counter.join();
    std::cout << loggedIn << " of 10 logins over the slow link got in; " << busy.Running()
              << " busy processes; the flood opened " << flood.Opened() << " connections, of which the service held "
              << mostHeld << " at most\n";
    EXPECT_GE(loggedIn, 9);
    // The one being refused may be counted for a moment beside them.
    EXPECT_LE(mostHeld, CPeerAdmission::nMaxSocketsPerPeer + 1);
}

namespace {

// A socket listening on 127.0.0.1:port, so that the web server cannot bind it; closed with the object.
struct PortTaker {
    int fd = -1;
    // On a failed bind or listen fd stays -1, which the test asserts against.
    explicit PortTaker(int port)
    {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        const sockaddr_in address = testing_support::Loopback(port);
        if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 || listen(fd, 1) != 0) {
            close(fd);
            fd = -1;
        }
    }
    ~PortTaker()
    {
        if (fd >= 0)
            close(fd);
    }
};

// The log's lines that hold the text.
std::vector<std::string> LogLines(const ServiceProcess& service, const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream log(service.ReadLog());
    for (std::string line; std::getline(log, line);) {
        if (line.find(text) != std::string::npos)
            lines.push_back(line);
    }
    return lines;
}

} // namespace

TEST(HttpsService, AWebServerThatCannotStartSaysInOneLogLineWhatItCouldNotServeAndWhy)
{
    // Each case starts a fresh service whose web server must fail for one reason and log exactly
    // one line saying so.
    const struct {
        const char* what;
        bool tls;
        bool certificate;
        const char* passPhrase;
        bool portTaken;
        std::string reason; // after "<path>" when it starts with a blank
        bool relative = false; // the path from the service's working directory to a good file
    } cases[] = {
        {"missing certificate", true, false, kPassPhrase, false, "the certificate file "},
        {"wrong pass phrase", true, true, "not the pass phrase", false, "the private key in "},
        {"HTTPS port taken", true, true, kPassPhrase, true, "cannot bind to "},
        {"HTTP port taken", false, false, "", true, "cannot bind to "},
        {"relative certificate path", true, true, kPassPhrase, false, "the certificate path ", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ServiceProcess service;
        // Without a certificate the path names a file that is not there.
        std::string pem =
            c.certificate ? WriteEncryptedPem(service.Prefix(), kPassPhrase) : service.Prefix() + "/no-such.pem";
        if (c.relative)
            pem = boost::filesystem::relative(pem).string();
        CDataHttpOptions web = HttpsOptions(pem, c.passPhrase);
        web.m_bUseHttpSSL = c.tls;
        // The port under test is the HTTPS one with TLS and the HTTP one without; when no port is
        // to be taken, the taker holds some other free port, so its fd is checked either way.
        const int port = c.tls ? web.m_nHttpsPort : web.m_nHttpPort;
        PortTaker taker(c.portTaken ? port : FreeLoopbackPort());
        ASSERT_GE(taker.fd, 0);
        ASSERT_TRUE(WriteOptions(service.ConfigDir() + "/config.cfg", FreeLoopbackPort(), web));
        service.Start();
        // The web server starts before the listener.
        ASSERT_TRUE(service.WaitForLog("Listener thread is initiated successfully.")) << service.ReadLog();

        const std::vector<std::string> lines = LogLines(service, "Web server could not serve");
        ASSERT_EQ(lines.size(), 1u) << service.ReadLog();
        // The reason is whatever follows this head, e.g. "the certificate file " and then the
        // path.
        const std::string head = std::string("Web server could not serve ") + (c.tls ? "HTTPS" : "HTTP") +
                                 " on port " + std::to_string(port) + ": ";
        const size_t at = lines[0].find(head);
        ASSERT_NE(at, std::string::npos) << lines[0];
        const std::string reason = lines[0].substr(at + head.size());
        EXPECT_EQ(reason.find(c.reason), 0u) << reason;
        std::cout << c.what << ": " << lines[0].substr(at) << "\n";
        if (c.relative)
            EXPECT_EQ(reason, "the certificate path " + pem + " is not absolute");
        // When the port was free, the reason names the path and that port stays closed.
        if (!c.portTaken) {
            EXPECT_NE(reason.find(pem), std::string::npos) << reason;
            EXPECT_FALSE(PortAccepts(port));
        }
        // In every case the other protocol's port never listens.
        EXPECT_FALSE(PortAccepts(c.tls ? web.m_nHttpPort : web.m_nHttpsPort));
    }
}

TEST(HttpsService, Tls12OffersOnlyEphemeralKeyExchangeWithAuthenticatedEncryption)
{
    if (RunCommand({"openssl", "version"}).status != 0)
        GTEST_SKIP() << "the openssl command is not installed";
    // An RSA certificate, as the service's own maker makes.
    CertificateMakerFolder maker;
    ServiceProcess service;
    CDataHttpOptions web;
    ASSERT_NO_FATAL_FAILURE(ServeMadeCertificate(service, maker, web));
    const std::string address = "127.0.0.1:" + std::to_string(web.m_nHttpsPort);
    // A handshake counts as made when s_client exits with status 0.
    const auto handshakes = [&address](const std::vector<std::string>& options) {
        std::vector<std::string> argv = {"openssl", "s_client", "-connect", address};
        argv.insert(argv.end(), options.begin(), options.end());
        return RunCommand(argv).status == 0;
    };

    // Every TLS 1.2 suite OpenSSL knows, with its key exchange and its MAC.
    std::istringstream listing(RunCommand({"openssl", "ciphers", "-v", "-tls1_2", "ALL:COMPLEMENTOFALL"}).text);
    std::set<std::string> accepted;
    int tried = 0;
    for (std::string line; std::getline(listing, line);) {
        std::istringstream fields(line);
        std::string name, version, kx, au, enc, mac;
        fields >> name >> version >> kx >> au >> enc >> mac;
        // TLS 1.3 suites are skipped because -cipher sets suites only up to TLS 1.2.
        if (version == "TLSv1.3")
            continue;
        ++tried;
        // Each suite is offered alone, so the handshake succeeds only if the service allows that
        // suite.
        if (!handshakes({"-tls1_2", "-cipher", name}))
            continue;
        accepted.insert(name);
        // Every accepted suite must use an ECDH or DH key exchange and an AEAD cipher.
        EXPECT_TRUE(kx == "Kx=ECDH" || kx == "Kx=DH") << line;
        EXPECT_EQ(mac, "Mac=AEAD") << line;
    }
    std::cout << accepted.size() << " of " << tried << " TLS 1.2 suites accepted:";
    for (const std::string& name : accepted)
        std::cout << " " << name;
    std::cout << "\n";
    // At least 50 suites tried shows that the listing was read at all.
    EXPECT_GE(tried, 50);
    // The ECDHE suite with AES-GCM is accepted, while AES128-SHA, with its plain key exchange and
    // SHA MAC, is refused.
    EXPECT_EQ(accepted.count("ECDHE-RSA-AES128-GCM-SHA256"), 1u);
    EXPECT_EQ(accepted.count("AES128-SHA"), 0u);
    // A TLS 1.3 handshake with no suite named must still succeed.
    EXPECT_TRUE(handshakes({"-tls1_3"})) << "TLS 1.3 still serves";
}
