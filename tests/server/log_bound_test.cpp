// The real korvelsyncd's log against connection churn without credentials, from many loopback
// addresses and from one, while a known phone (127.0.0.2) uploads; and the bound of its size.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <fstream>
#include <iostream>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "common/LoopbackSocket.h"
#include "common/PatternBytes.h"
#include "common/ServiceProcess.h"
#include "common/SyncTestClient.h"
#include "platform/Log.h"
#include "support/DeviceClient.h"
#include "support/SharedService.h"

using namespace testing_support;
using Clock = std::chrono::steady_clock;

namespace {

const TestDevice kPhone{"Phone", "02:00:00:00:0f:01", 1};
const char kPhoneHost[] = "127.0.0.2";
const char kDroppedReport[] = "Lines of connections not authorised yet dropped in the last ";

off_t FileSize(const std::string& path)
{
    struct stat st = {};
    return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// A connection from source whose every wait (the connect's included) ends after a second; it
// ends with a reset, so that thousands of them leave nothing in TIME_WAIT. -1 when not made.
int ChurnConnection(const std::string& source, int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    const timeval second = {1, 0};
    const linger abrupt = {1, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &second, sizeof(second));
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &second, sizeof(second));
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &abrupt, sizeof(abrupt));
    sockaddr_in local = {};
    local.sin_family = AF_INET;
    const sockaddr_in remote = Loopback(port);
    if (inet_pton(AF_INET, source.c_str(), &local.sin_addr) != 1 ||
        bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) != 0 ||
        connect(fd, reinterpret_cast<const sockaddr*>(&remote), sizeof(remote)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

void SendFrame(int fd, int command, const std::string& body)
{
    const std::vector<char> frame = FrameMessage(command, 7, body);
    send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
}

// Reads what the service answers until it closes or a second passes.
void ReadToClose(int fd)
{
    char bytes[4096];
    while (recv(fd, bytes, sizeof(bytes), 0) > 0) {
    }
}

// One connection of the churn, of the nth kind: gone at once, a handshake alone, a new
// device's wrong PIN, a first message that is no handshake, a large authorisation, or a
// command the first stage does not take.
void Churn(int n, const std::string& source, int port)
{
    const int fd = ChurnConnection(source, port);
    if (fd < 0)
        return;
    const std::string handshake = HandshakeRequestBody(1);
    const TestDevice stranger{"Stranger" + std::to_string(n), "06:01:00:00:00:01", 1};
    switch (n % 6) {
    case 0: break;
    case 1: SendFrame(fd, 1001, handshake); break;
    case 2:
        SendFrame(fd, 1001, handshake);
        SendFrame(fd, 1002, AuthoriseBody(stranger, std::to_string(1000 + n % 9000)));
        break;
    case 3: SendFrame(fd, 1001, std::string(kXmlHead) + "<Root><Nothing/></Root>"); break;
    case 4:
        SendFrame(fd, 1001, handshake);
        SendFrame(fd, 1002, AuthoriseBody(TestDevice{std::string(60000, 'A'), stranger.mac, 1}, "1"));
        break;
    default:
        SendFrame(fd, 1001, handshake);
        SendFrame(fd, 1500, "");
        break;
    }
    if (n % 6 != 0)
        ReadToClose(fd);
    close(fd);
}

// The known phone's session during the churn: it gets in, uploads the file and pings. True
// when the upload was answered 0. A try whose connection the churn took the place of before
// its authorisation, or whose last connection is still listed (2005), is made again.
bool PhoneUploads(int port, const std::string& name)
{
    for (int attempt = 0; attempt < 20; ++attempt) {
        if (attempt > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        SyncTestClient phone;
        if (phone.Open(port, 1, kPhoneHost) != 0)
            continue;
        const int code = phone.Authorise(kPhone, "0000");
        if (code == 2005 || code == -1)
            continue;
        if (code != 0)
            return false;
        const std::string bytes = PatternBytes(4000, static_cast<unsigned>(name.size()));
        const UploadPiece piece{"DCIM/" + name, 1, "2024-03-01 10:20:30", 0, bytes.size(), Sha256Hex(bytes)};
        const bool stored = phone.SendPiece(piece, bytes.data(), bytes.size()) == 0;
        return phone.Send(kPingCommand, "") && stored;
    }
    return false;
}

struct ChurnCase {
    const char* name;
    int addresses;
    int seconds;
};

class LogUnderChurn : public ::testing::TestWithParam<ChurnCase> {};

} // namespace

TEST_P(LogUnderChurn, AddsLessThanAMegabyteAndKeepsTheKnownPhonesLines)
{
    const ChurnCase& c = GetParam();
    ServiceProcess service;
    const int port = FreeLoopbackPort();
    ASSERT_TRUE(server_testing::StartSyncService(service, SyncServiceConfig(port, FreeLoopbackPort(), {kPhone})));
    const off_t before = FileSize(service.LogFile());

    const int kThreads = 40;
    std::atomic<long> connections{0};
    const Clock::time_point start = Clock::now();
    const auto attack = std::chrono::seconds(c.seconds);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int n = t; Clock::now() - start < attack; n += kThreads) {
                const int a = n % c.addresses;
                Churn(n, "127.0." + std::to_string(2 + a / 250) + "." + std::to_string(1 + a % 250), port);
                ++connections;
            }
        });
    }
    std::vector<std::string> uploaded;
    int tries = 0;
    while (Clock::now() - start < attack) {
        const std::string name = "During_" + std::to_string(tries++) + ".jpg";
        if (PhoneUploads(port, name))
            uploaded.push_back(name);
        std::this_thread::sleep_for(std::chrono::seconds(3));
    }
    for (std::thread& thread : threads)
        thread.join();
    const off_t added = FileSize(service.LogFile()) - before;
    std::cout << c.name << ": " << connections << " connections in " << c.seconds << " s added " << added
              << " bytes to the log; the phone uploaded " << uploaded.size() << " of " << tries << "\n";
    EXPECT_LT(added, 1000000);
    // The phone's own admission under the churn is not this test's: most of its tries get in.
    EXPECT_GE(uploaded.size() * 3, static_cast<size_t>(tries) * 2);

    // Once a minute a line says how many lines were dropped; the next line after it is due brings it.
    const bool reported = server_testing::WaitFor(
        [&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            return PhoneUploads(port, "After.jpg") && service.ReadLog().find(kDroppedReport) != std::string::npos;
        },
        c.seconds >= 60 ? 20000 : 0);
    const std::string log = service.ReadLog();
    EXPECT_EQ(reported, c.seconds >= 60) << log.substr(log.size() - std::min<size_t>(log.size(), 3000));
    for (const std::string& name : uploaded)
        EXPECT_EQ(server_testing::CountOf(log, "relativepath=\"DCIM/" + name + "\""), 1u) << name;
    EXPECT_GE(server_testing::CountOf(log, " Ping Response"), uploaded.size());
}

INSTANTIATE_TEST_SUITE_P(Churn, LogUnderChurn,
                         ::testing::Values(ChurnCase{"FiveHundredAddressesForAMinute", 500, 60},
                                           ChurnCase{"OneAddressForHalfAMinute", 1, 30}),
                         [](const ::testing::TestParamInfo<ChurnCase>& info) { return info.param.name; });

// What stands beside a log at the bound when the service starts: logrotate's last period at
// ".1" (a file, or a folder in its way), and at the service's own name a folder in its way.
TEST(LogBound, ServiceTurnsALogAtTheBoundWithoutLosingLogrotatesCopyWhateverStandsInTheWay)
{
    struct Case {
        const char* name;
        bool folderAtRotated;
        bool folderAtOwn;
    };
    const Case cases[] = {
        {"logrotate's last period", false, false},
        {"a folder at logrotate's name", true, false},
        {"a folder at the service's own name", false, true},
    };
    const std::string old = "2024-01-01 00:00:00  -  A line of the run before\n";
    const std::string rotated = "2023-12-31 00:00:00  -  logrotate's last period\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ServiceProcess service;
        const std::string log = service.LogFile();
        const std::string own = log + CKRLog::pszMovedSuffix;
        if (c.folderAtRotated)
            ASSERT_EQ(mkdir((log + ".1").c_str(), 0755), 0);
        else
            std::ofstream(log + ".1") << rotated;
        if (c.folderAtOwn)
            ASSERT_EQ(mkdir(own.c_str(), 0755), 0);
        std::ofstream(log) << old;
        ASSERT_EQ(truncate(log.c_str(), CKRLog::nFileSizeBound), 0);
        const int port = FreeLoopbackPort();
        ASSERT_TRUE(server_testing::StartSyncService(service, SyncServiceConfig(port, FreeLoopbackPort(), {kPhone})));
        EXPECT_TRUE(PhoneUploads(port, "Next.jpg"));

        if (!c.folderAtRotated) {
            EXPECT_EQ(FileSize(log + ".1"), static_cast<off_t>(rotated.size()));
            EXPECT_EQ(ReadWholeFile(log + ".1").substr(0, 200), rotated);
        }
        if (!c.folderAtOwn) {
            EXPECT_EQ(FileSize(own), CKRLog::nFileSizeBound);
            std::string moved(old.size(), '\0');
            std::ifstream(own).read(&moved[0], static_cast<std::streamsize>(moved.size()));
            EXPECT_EQ(moved, old);
        }
        const std::string text = service.ReadLog();
        EXPECT_LT(text.size(), 100000u);
        EXPECT_EQ(text.find("A line of the run before"), std::string::npos);
        EXPECT_EQ(server_testing::CountOf(text, "  -  The log reached " + std::to_string(CKRLog::nFileSizeBound) +
                                                    (c.folderAtOwn ? " bytes and could not be moved to " + own
                                                                   : " bytes and was moved to " + own)),
                  1u)
            << text.substr(0, 2000);
        EXPECT_NE(text.find("relativepath=\"DCIM/Next.jpg\""), std::string::npos);
    }
}

// A presence check of a library of 200,000 files the computer lacks: its reply lists them all,
// and the log takes a bounded part of it.
TEST(LogBound, AListingOfTwoHundredThousandFilesWritesLessThanAMebibyteOfLog)
{
    const int kFiles = 200000;
    ServiceProcess service;
    const int port = FreeLoopbackPort();
    ASSERT_TRUE(server_testing::StartSyncService(service, SyncServiceConfig(port, FreeLoopbackPort(), {kPhone})));
    std::vector<ListedFile> files;
    for (int i = 0; i < kFiles; ++i) {
        const std::string name = "DCIM/Camera/IMG_" + std::to_string(1000000 + i) + ".jpg";
        files.push_back({"/storage/emulated/0/" + name, name, 1});
    }
    const std::string body = FileListBody(files);
    SyncTestClient phone;
    ASSERT_TRUE(phone.OpenAuthorised(port, 1, kPhone, "0000", kPhoneHost));
    const off_t before = FileSize(service.LogFile());
    // A sanitizer build on a busy machine may take long over the list.
    ASSERT_EQ(phone.Request(2004, body, 240000), 0) << service.ReadLog().substr(before);
    EXPECT_EQ(server_testing::CountOf(phone.last.body, "<File "), static_cast<size_t>(kFiles));
    const size_t reply = phone.last.body.size();
    // The reply's line is written before the connection reads its next request.
    ASSERT_TRUE(phone.Send(kPingCommand, ""));
    ASSERT_TRUE(service.WaitForLog(" Ping Response"));
    const off_t added = FileSize(service.LogFile()) - before;
    std::cout << "a reply of " << reply << " bytes added " << added << " bytes to the log\n";
    EXPECT_LT(added, 1 << 20);
    EXPECT_NE(service.ReadLog().find(" bytes more)\n"), std::string::npos);
}
