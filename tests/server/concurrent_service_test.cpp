// The real korvelsyncd under everything at once: phones uploading, browsers listing and asking
// for thumbnails of real and broken pictures and videos, the page polling, a main-folder move
// from the page with a controller's move during it, the media-sync switch, a pending task, and
// a SIGTERM while all of it goes on. Every upload answered 0 is in the moved library, and the
// stop ends the process within 10 s.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>
#include <map>
#include <mutex>
#include <regex>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

#include <boost/filesystem/operations.hpp>
#include <opencv2/videoio.hpp>

#include "common/PatternBytes.h"
#include "common/ServiceProcess.h"
#include "common/SyncTestClient.h"
#include "support/BrowseWire.h"
#include "support/DeviceClient.h"
#include "support/PendingWire.h"
#include "support/SharedService.h"
#include "support/SlowLibrary.h"
#include "web/support/WebClient.h"

using namespace testing_support;
namespace fs = boost::filesystem;
using server_testing::WaitFor;

namespace {

using Clock = std::chrono::steady_clock;

// Connection types given to Open and OpenAuthorised.
const int kBrowse = 0;
const int kSync = 1;
const int kController = 2;
const int kPending = 3;
// Request the controller sends to change the preferences, storage folder included.
const int kSetPreferences = 2201;
const int kUploaders = 3;
const int kViewers = 3;
// Owner holds the media the viewers look at, Syncer runs sync sessions, Taker keeps the pending
// connection and Spare is unlinked during the test.
const TestDevice kOwner{"Owner", "02:00:00:00:26:01"};
const TestDevice kSyncer{"Syncer", "02:00:00:00:26:02"};
const TestDevice kTaker{"Taker", "02:00:00:00:26:03"};
const TestDevice kSpare{"Spare", "02:00:00:00:26:04"};
// Sent after the cookie with each page request, by Ask and MoveAnswer.
const char kOwnPage[] = "X-Requested-With: XMLHttpRequest\r\n";
const std::time_t kBase = 1709288430;
// 70000 bytes pushed to the Taker by the pending task; m_pushed is set when exactly these bytes
// arrive.
const std::string kPushed = PatternBytes(70000, 3);

// Uploader(2) is Uploader2 with MAC 02:00:00:00:26:12; the appended single digit keeps two
// characters in the last part while i stays below 10.
TestDevice Uploader(int i) { return {"Uploader" + std::to_string(i), "02:00:00:00:26:1" + std::to_string(i)}; }
TestDevice Viewer(int i) { return {"Viewer" + std::to_string(i), "02:00:00:00:26:2" + std::to_string(i)}; }

// Four named devices plus three uploaders and three viewers: ten paired devices.
std::vector<TestDevice> KnownDevices()
{
    std::vector<TestDevice> known{kOwner, kSyncer, kTaker, kSpare};
    for (int i = 0; i < kUploaders; ++i)
        known.push_back(Uploader(i));
    for (int i = 0; i < kViewers; ++i)
        known.push_back(Viewer(i));
    return known;
}

// Threads that repeat one step each until stopped; a step's waits are bounded.
class Load {
public:
    ~Load() { Stop(); }
    // The thread starts at once; its loop must check the flag it is handed, which Stop sets.
    void Add(std::function<void(const std::atomic<bool>& stop)> loop)
    {
        m_threads.emplace_back([this, loop] { loop(m_stop); });
    }
    // The flag is set before the joins, so every loop ends after its current step; a second call
    // finds nothing joinable.
    void Stop()
    {
        m_stop = true;
        for (std::thread& thread : m_threads)
            if (thread.joinable())
                thread.join();
    }

private:
    std::atomic<bool> m_stop{false};
    std::vector<std::thread> m_threads;
};

void Pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The uploads answered 0: device name and stored file name to SHA-256.
class Acknowledged {
public:
    // Keyed by the path inside the library, e.g. Uploader0/Photo/Uploader0_5.jpg; a repeated name
    // replaces the hash but is counted again.
    void Add(const std::string& device, const std::string& name, const std::string& hash)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_files[device + "/Photo/" + name] = hash;
        ++m_count[device];
    }
    // operator[] makes a device with no uploads count 0.
    int CountOf(const std::string& device)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_count[device];
    }
    std::map<std::string, std::string> Files()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_files;
    }

private:
    std::mutex m_mutex;
    std::map<std::string, std::string> m_files;
    std::map<std::string, int> m_count;
};

// One photo of the device, numbered n; 0 when stored.
int SendPhoto(SyncTestClient& client, const TestDevice& device, int n, Acknowledged& acknowledged)
{
    const std::string name = device.name + "_" + std::to_string(n) + ".jpg";
    // The device name in front keeps photos with equal n from different devices apart; n = 3 gives
    // 2000 + 97 * 3 = 2291 pattern bytes.
    const std::string bytes = device.name + PatternBytes(2000 + 97 * (n % 50), static_cast<unsigned>(n));
    UploadPiece piece;
    // Sent from DCIM but recorded under Photo, which is where the final check looks for it.
    piece.path = "DCIM/" + name;
    piece.size = bytes.size();
    piece.hash = Sha256Hex(bytes);
    const int code = client.SendPiece(piece, bytes.data(), bytes.size());
    // Only an answer of 0 is recorded, and every recorded file must be in the moved library at the
    // end.
    if (code == 0)
        acknowledged.Add(device.name, name, piece.hash);
    return code;
}

class ConcurrentService : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_port = FreeLoopbackPort();
        m_webPort = FreeLoopbackPort();
        // The library is prepared and the owner's media written into it before the service starts.
        ASSERT_TRUE(server_testing::MakeSlowLibrary(Main()));
        MakeOwnerMedia();
        ASSERT_TRUE(fs::create_directories(Pending()));
        ASSERT_TRUE(server_testing::StartSyncService(m_service, SyncServiceConfig(m_port, m_webPort, KnownDevices())));
        // The page needs the web port to accept before logging in; an empty cookie means the login
        // failed.
        ASSERT_TRUE(WaitFor([&] { return web_testing::PortAccepts(m_webPort); }, 10000));
        m_cookie = web_testing::LogInCookie(m_webPort, "chief:quib");
        ASSERT_FALSE(m_cookie.empty()) << m_service.ReadLog();
    }
    // The service ends first, so that the load and a move a failed test left waiting end at once.
    void TearDown() override
    {
        m_service.Kill();
        m_load.Stop();
        if (m_mover.joinable())
            m_mover.join();
    }

    // The library, the folder it is moved to, and the folder pending tasks are read from.
    std::string Main() const { return browse_test::Storage(m_service); }
    std::string Moved() const { return m_service.Prefix() + "/moved"; }
    std::string Pending() const { return m_service.ConfigDir() + "/Pending"; }

    // A decodable 640 x 480 JPEG, a .jpg and an .mp4 of pattern bytes, a photo for Spare, and a
    // 10-frame 160 x 120 AVI.
    void MakeOwnerMedia() const
    {
        const std::string owner = Main() + "/" + kOwner.name;
        browse_test::WriteImage(owner + "/Photo/real.jpg", 640, 480, kBase);
        browse_test::WriteStored(owner + "/Photo/junk.jpg", "\xff\xd8\xff\xe0" + PatternBytes(5000, 1), kBase);
        browse_test::WriteStored(owner + "/Video/junk.mp4", PatternBytes(20000, 2), kBase);
        browse_test::WriteStored(Main() + "/" + kSpare.name + "/Photo/spare.jpg", "spare", kBase);
        cv::VideoWriter writer(owner + "/Video/real.avi", cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 10,
                               cv::Size(160, 120));
        for (int i = 0; i < 10; ++i)
            writer.write(cv::Mat(120, 160, CV_8UC3, cv::Scalar(20 * i, 100, 200)));
    }

    // A request as the page makes it; its body.
    std::string Ask(const std::string& target) const
    {
        return web_testing::BodyOf(
            web_testing::PlainExchange(m_webPort, web_testing::GetRequest(m_webPort, target, m_cookie + kOwnPage)));
    }
    std::string State() const
    {
        std::smatch match;
        const std::string status = Ask("/query_status");
        // The one digit after 'ServerState', or the whole reply when there is none, so a size of 1
        // tells a parsed state.
        return std::regex_search(status, match, std::regex("'ServerState':'(\\d)'")) ? match[1].str() : status;
    }

    // Phones that upload over browse connections, each from an address of its own.
    void AddUploaders()
    {
        for (int i = 0; i < kUploaders; ++i)
            m_load.Add([this, i](const std::atomic<bool>& stop) {
                const std::string source = "127.0.0." + std::to_string(10 + i);
                SyncTestClient client;
                for (int n = 0; !stop; ++n) {
                    // Reconnect only when no connection is open; a failed attempt closes what it
                    // left and waits 50 ms.
                    if (client.Fd() < 0 &&
                        !client.OpenAuthorised(m_port, kBrowse, Uploader(i), "0000", source.c_str())) {
                        client.Close();
                        Pause(50);
                        continue;
                    }
                    // A pause between two photos lets a move begin, which waits for no upload.
                    if (SendPhoto(client, Uploader(i), n, m_acknowledged) == -1)
                        client.Close();
                    Pause(50);
                }
            });
    }

    // A phone whose sync sessions come and go: its Sync Folder balanced, two photos and the end
    // of the sync each.
    void AddSyncer()
    {
        m_load.Add([this](const std::atomic<bool>& stop) {
            const std::vector<ListedFile> listed = {
                {"/sdcard/Sync/notes.txt", "notes.txt", 128, "2024-03-01 10:20:30"}};
            // n steps by 2 because each session sends photos n and n + 1.
            for (int n = 0; !stop; n += 2) {
                SyncTestClient client;
                // Each step runs only if the one before succeeded, so the end of the sync is sent
                // only after both photos were answered 0.
                if (client.OpenAuthorised(m_port, kSync, kSyncer, "0000", "127.0.0.15") &&
                    client.Request(2008, FileListBody(listed)) == 0 &&
                    SendPhoto(client, kSyncer, n, m_acknowledged) == 0 &&
                    SendPhoto(client, kSyncer, n + 1, m_acknowledged) == 0)
                    client.Request(2006, SyncCompletedBody("2024-06-01 12:00:00"));
                // Every session is closed, so a new one starts about 300 ms after the last ends.
                client.Close();
                Pause(300);
            }
        });
    }

    // Browsers that list and ask for thumbnails of real and broken pictures and videos.
    void AddViewers()
    {
        for (int i = 0; i < kViewers; ++i)
            m_load.Add([this, i](const std::atomic<bool>& stop) {
                const std::string source = "127.0.0." + std::to_string(20 + i);
                const std::pair<const char*, int> files[] = {
                    {"real.jpg", 1}, {"junk.jpg", 1}, {"real.avi", 4}, {"junk.mp4", 4}};
                SyncTestClient client;
                // Starting at i puts the viewers on different files; n % 4 with n % 2 pairs
                // real.jpg and real.avi with scale 0 and the two junk files with scale 1.
                for (int n = i; !stop; ++n) {
                    if (client.Fd() < 0 &&
                        !client.OpenAuthorised(m_port, kBrowse, Viewer(i), "0000", source.c_str())) {
                        client.Close();
                        Pause(50);
                        continue;
                    }
                    const auto& file = files[n % 4];
                    // Mask 1 | 4 joins the photo and video types; only -1 closes the connection,
                    // and this loop does not pause.
                    if (client.Request(1501, browse_test::ListRequestBody(kOwner.mac, 1 | 4)) == -1 ||
                        Thumbnail(client, file.first, file.second, n % 2) == -1)
                        client.Close();
                }
            });
    }

    // A thumbnail's status, after its bytes arrived; -1 when the connection failed.
    int Thumbnail(SyncTestClient& client, const std::string& path, int type, int scale)
    {
        const int code = client.Request(1502, browse_test::FileRequestBody(kOwner.mac, path, type, 0, scale));
        // A refusal, such as the 5000 given for broken files, returns without reading anything, so
        // only a complete thumbnail is counted.
        if (code != 0)
            return code;
        const std::string size = AttributeOf(client.last.body, "TransferInfo", "packetsize");
        // All packetsize bytes must arrive on the socket; a missing attribute fails before stoull
        // is reached.
        if (size.empty() || browse_test::ReceiveRaw(client.Fd(), std::stoull(size)).size() != std::stoull(size))
            return -1;
        ++m_thumbnails;
        return 0;
    }

    // The page, polling the status, the devices and the settings, and renaming the computer.
    void AddPage()
    {
        m_load.Add([this](const std::atomic<bool>& stop) {
            for (int n = 0; !stop; ++n) {
                // A poll counts only when the status yielded a single-digit state.
                if (State().size() == 1)
                    ++m_polls;
                Ask("/ajax_get_devinfo");
                // Every tenth round, from n = 0, renames the computer to Box<n>; the other rounds
                // read the settings.
                Ask(n % 10 ? "/ajax_get_msettings" : "/ajax_change_servername?newname=Box" + std::to_string(n));
                Pause(20);
            }
        });
    }

    // A controller that reads the preferences.
    void AddController()
    {
        m_load.Add([this](const std::atomic<bool>& stop) {
            SyncTestClient client;
            while (!stop) {
                // Open returns 0 on success, unlike the bool of OpenAuthorised.
                if (client.Fd() < 0 && client.Open(m_port, kController) != 0) {
                    client.Close();
                    Pause(50);
                    continue;
                }
                if (client.Request(2200, "") == -1)
                    client.Close();
                Pause(100);
            }
        });
    }

    // A device that keeps a pending connection and takes every task and file offered.
    void AddTaker()
    {
        m_load.Add([this](const std::atomic<bool>& stop) {
            while (!stop) {
                SyncTestClient client;
                if (!client.OpenAuthorised(m_port, kPending, kTaker, "0000", "127.0.0.16")) {
                    Pause(50);
                    continue;
                }
                ++m_takerSessions;
                WireMessage offer;
                // Offers are taken until stop, or until none comes within 15000.
                while (!stop && pending_test::NextOffer(client, offer, 15000)) {
                    if (offer.command == pending_test::kFileOffer) {
                        WireMessage header;
                        std::string bytes;
                        // A file offer is accepted and then the pushed file received; a failure in
                        // either ends the session.
                        if (!pending_test::Answer(client, pending_test::kOfferAnswer, 0) ||
                            !pending_test::ReceivePushedFile(client, header, bytes))
                            break;
                        if (bytes == kPushed)
                            m_pushed = true;
                    }
                    // Every offer that did not end the session is answered with status 0.
                    pending_test::Answer(client, kReplyCommand, 0);
                }
                client.Close();
                ++m_takerSessions;
            }
        });
    }

    // The page's request to move the main folder; its body is what the test compares, such as
    // "1009" or "0".
    std::string MoveAnswer(const std::string& folder) const
    {
        const std::string request = web_testing::GetRequest(
            m_webPort, "/ajax_change_mainfolder?MainFolder=" + folder, m_cookie + kOwnPage);
        return web_testing::BodyOf(web_testing::PlainExchangeWaiting(m_webPort, request, 120));
    }

    ServiceProcess m_service;
    int m_port = 0;
    int m_webPort = 0;
    std::string m_cookie;
    Acknowledged m_acknowledged;
    std::atomic<int> m_thumbnails{0};
    std::atomic<int> m_polls{0};
    std::atomic<bool> m_pushed{false};
    // Odd while the pending connection is open.
    std::atomic<int> m_takerSessions{0};
    // Asks for the move; it writes m_moveAnswer, which is read only after the join.
    std::thread m_mover;
    std::string m_moveAnswer;
    std::atomic<bool> m_moveAnswered{false};
    // Declared last, so destroyed first, joining the load threads before the members they use go
    // away.
    Load m_load;
};

} // namespace

TEST_F(ConcurrentService, EverythingAtOnceKeepsEveryAcknowledgedUploadAndStopsWithinTenSeconds)
{
    AddUploaders();
    AddSyncer();
    AddViewers();
    AddPage();
    AddTaker();
    AddController();
    const auto uploadedEach = [&](int count) {
        for (int i = 0; i < kUploaders; ++i)
            if (m_acknowledged.CountOf(Uploader(i).name) < count)
                return false;
        return true;
    };
    // Up to 60000 ms until every uploader has 3 acknowledged photos, 4 thumbnails arrived and 2
    // polls read a state.
    ASSERT_TRUE(WaitFor([&] { return uploadedEach(3) && m_thumbnails >= 4 && m_polls >= 2; }, 60000))
        << m_service.ReadLog();

    // The page's move, asked again while a sync session refuses it.
    m_mover = std::thread([&] {
        const Clock::time_point end = Clock::now() + std::chrono::seconds(60);
        // Repeated every 10 ms, for up to 60 s, while the answer is 1009.
        while ((m_moveAnswer = MoveAnswer(Moved())) == "1009" && Clock::now() < end)
            Pause(10);
        m_moveAnswered = true;
    });
    // State 4 is the one the refused switch reports below; m_moveAnswered still false means the
    // move is running.
    ASSERT_TRUE(WaitFor([&] { return m_moveAnswered || State() == "4"; }, 60000)) << m_service.ReadLog();
    ASSERT_FALSE(m_moveAnswered) << m_moveAnswer;
    // A controller's move and the switch during it are refused.
    SyncTestClient controller;
    const bool controllerOpen = controller.Open(m_port, kController) == 0;
    const std::string preferences = std::string(kXmlHead) + "<Root><Preferences name=\"Box\" storage=\"" +
                                    m_service.Prefix() + "/other\" status=\"0\" lang=\"en\"/></Root>";
    // The fresh controller asks to store in <prefix>/other; 101 is the expected refusal, and -1
    // marks a failed open.
    const int controllerMove = controllerOpen ? controller.Request(kSetPreferences, preferences) : -1;
    const std::string switchDuringMove = Ask("/ajax_zadivuzed_control?SetZadivUzedEnabled=FALSE");
    const std::string recreateDuringMove = Ask("/ajax_recreate_mainfolder");
    m_mover.join();
    ASSERT_EQ("0", m_moveAnswer) << m_service.ReadLog();
    EXPECT_TRUE(controllerOpen);
    EXPECT_EQ(101, controllerMove);
    EXPECT_EQ("[{Result:'101',State:'4'}]", switchDuringMove);
    EXPECT_EQ("101", recreateDuringMove);
    // The refused storage folder was never created.
    EXPECT_FALSE(fs::exists(m_service.Prefix() + "/other"));

    // A device unlinked (asked again while a sync session refuses it), the switch off and on
    // again, then a pending task, while the load goes on.
    std::string unlinked;
    // Up to 500 tries, 10 ms apart, while the answer is 101.
    for (int attempt = 0; attempt < 500; ++attempt) {
        if ((unlinked = Ask("/ajax_unlink_device?" + kSpare.mac + "=TRUE")) != "101")
            break;
        Pause(10);
    }
    EXPECT_EQ("0", unlinked);
    EXPECT_EQ("[{Result:'0',State:'2'}]", Ask("/ajax_zadivuzed_control?SetZadivUzedEnabled=FALSE"));
    Pause(200);
    // Sessions counted before the switch goes back on.
    const int takerSessions = m_takerSessions;
    EXPECT_EQ(0u, Ask("/ajax_zadivuzed_control?SetZadivUzedEnabled=TRUE").find("[{Result:'0'"));
    // The task is for a device that holds a pending connection when it is read.
    ASSERT_TRUE(WaitFor([&] { return m_takerSessions > takerSessions && m_takerSessions % 2 == 1; }, 30000));
    pending_test::WriteFile(m_service.Prefix() + "/pushed.bin", kPushed);
    ASSERT_TRUE(pending_test::QueueTask(Pending(), "task.dat",
                                        pending_test::TaskText({kTaker.mac}, {m_service.Prefix() + "/pushed.bin"})));
    // Uploader 0's count sets the mark for all three: each must reach it plus 3, e.g. 15 when it
    // stood at 12.
    const int before = m_acknowledged.CountOf(Uploader(0).name);
    EXPECT_TRUE(WaitFor([&] { return uploadedEach(before + 3) && m_pushed; }, 60000))
        << m_service.ReadLog();

    const Clock::time_point asked = Clock::now();
    ASSERT_EQ(kill(m_service.Pid(), SIGTERM), 0);
    // WaitForExit gives -1 when the process still runs after 30 s.
    const int status = m_service.WaitForExit(30000);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked);
    // The load stops only after the service ended, so the stop is timed under full load.
    m_load.Stop();
    ASSERT_NE(status, -1) << "still running 30 s after SIGTERM";
    EXPECT_LT(took.count(), 10000);
    // The process must end by SIGTERM itself and log its stop message.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    EXPECT_NE(m_service.ReadLog().find("Service stopped."), std::string::npos);

    // After the move, the library is gone from its old place.
    EXPECT_FALSE(fs::exists(Main()));
    const std::map<std::string, std::string> files = m_acknowledged.Files();
    // More than 18 acknowledged files in all, each of which must lie in Moved under the same path
    // with the same SHA-256.
    EXPECT_GT(files.size(), size_t(6 * kUploaders));
    for (const auto& file : files)
        EXPECT_EQ(file.second, Sha256Hex(ReadWholeFile(Moved() + "/" + file.first))) << file.first;
}
