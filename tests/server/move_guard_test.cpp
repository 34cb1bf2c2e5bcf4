// While the main folder moves, nothing but the move's own end leaves the busy state and nothing
// is written into the storage folder: every other change, from the page, a controller or a
// device, is answered 101 at once (a device that shakes hands meanwhile has its authorisation
// refused and may send it again), and a second move never waits to run after the first.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <regex>
#include <string>
#include <thread>

#include <boost/filesystem/operations.hpp>

#include "common/KeptAlive.h"
#include "common/ServiceProcess.h"
#include "common/SyncTestClient.h"
#include "support/DeviceClient.h"
#include "support/SharedService.h"
#include "support/SlowLibrary.h"
#include "web/support/WebClient.h"

using namespace testing_support;
namespace fs = boost::filesystem;

namespace {

const int kBrowse = 0;
const int kSync = 1;
const int kController = 2;
const int kSetPreferences = 2201;
const TestDevice kPhone{"Phone", "aa:bb:cc:dd:ee:01"};
const char kOwnPage[] = "X-Requested-With: XMLHttpRequest\r\n";
const std::string kPhoto = "a photo sent while the folder moves";

std::string PreferencesBody(const std::string& storage)
{
    return std::string(kXmlHead) + "<Root><Preferences name=\"Box\" storage=\"" + storage +
           "\" status=\"0\" lang=\"en\"/></Root>";
}

UploadPiece Photo()
{
    UploadPiece piece;
    piece.path = "DCIM/during.jpg";
    piece.size = kPhoto.size();
    piece.hash = Sha256Hex(kPhoto);
    return piece;
}

class MoveGuard : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_port = FreeLoopbackPort();
        m_webPort = FreeLoopbackPort();
        ASSERT_TRUE(server_testing::StartSyncService(m_service, SyncServiceConfig(m_port, m_webPort, {kPhone})));
        ASSERT_TRUE(server_testing::MakeSlowLibrary(Main()));
        ASSERT_TRUE(server_testing::WaitFor([&] { return web_testing::PortAccepts(m_webPort); }, 5000));
        m_cookie = web_testing::LogInCookie(m_webPort, "chief:quib");
        ASSERT_FALSE(m_cookie.empty()) << m_service.ReadLog();
    }
    // The service ends first, so that a move a failed test left waiting is answered at once.
    void TearDown() override
    {
        m_service.Kill();
        if (m_mover.joinable())
            m_mover.join();
    }

    std::string Main() const { return m_service.Prefix() + "/media/KORVELSyncStorage"; }
    std::string Place(const std::string& name) const { return m_service.Prefix() + "/" + name; }
    std::string MoveTarget(const std::string& folder) const { return "/ajax_change_mainfolder?MainFolder=" + folder; }
    // A request as the page makes it; its body, empty when no answer came within 15 s.
    std::string Ask(const std::string& target) const
    {
        return web_testing::BodyOf(
            web_testing::PlainExchange(m_webPort, web_testing::GetRequest(m_webPort, target, m_cookie + kOwnPage)));
    }
    std::string State() const
    {
        std::smatch match;
        const std::string status = web_testing::BodyOf(
            web_testing::PlainExchange(m_webPort, web_testing::GetRequest(m_webPort, "/query_status")));
        return std::regex_search(status, match, std::regex("'ServerState':'(\\d)'")) ? match[1].str() : status;
    }
    // The page's move to folder on a thread of its own; true once the service shows it busy.
    bool StartWebMove(const std::string& folder)
    {
        const std::string request = web_testing::GetRequest(m_webPort, MoveTarget(folder), m_cookie + kOwnPage);
        m_mover = std::thread([this, request] {
            m_moveAnswer = web_testing::BodyOf(web_testing::PlainExchangeWaiting(m_webPort, request, 120));
            m_moveAnswered = true;
        });
        return server_testing::WaitFor([&] { return State() == "4"; }, 10000);
    }

    ServiceProcess m_service;
    int m_port = 0;
    int m_webPort = 0;
    std::string m_cookie;
    std::thread m_mover;
    std::string m_moveAnswer;
    std::atomic<bool> m_moveAnswered{false};
};

} // namespace

TEST_F(MoveGuard, DuringAWebMoveEveryOtherChangeIsRefusedAndAnUploadIsNotStoredInTheOldTree)
{
    // Admitted before the move: this connection may still send files while it runs.
    SyncTestClient browse;
    ASSERT_TRUE(browse.OpenAuthorised(m_port, kBrowse, kPhone));
    ASSERT_TRUE(StartWebMove(Place("moved"))) << m_service.ReadLog();

    // A second move from the page and one from a controller are answered at once, not after.
    EXPECT_EQ("101", Ask(MoveTarget(Place("second"))));
    SyncTestClient controller;
    ASSERT_EQ(0, controller.Open(m_port, kController));
    EXPECT_EQ(101, controller.Request(kSetPreferences, PreferencesBody(Place("third"))));
    // A second tab's recreate and the switches leave the busy state alone.
    EXPECT_EQ("101", Ask("/ajax_recreate_mainfolder"));
    EXPECT_EQ("[{Result:'101',State:'4'}]", Ask("/ajax_zadivuzed_control?SetZadivUzedEnabled=TRUE"));
    EXPECT_EQ("[{Result:'101',State:'4'}]", Ask("/ajax_zadivuzed_control?SetZadivUzedEnabled=FALSE"));
    EXPECT_EQ("4", State());
    // A device shakes hands but is not authorised yet, and the one admitted before has its file
    // refused.
    SyncTestClient sync;
    EXPECT_EQ(0, sync.Open(m_port, kSync));
    EXPECT_EQ(101, sync.Authorise(kPhone, "0000"));
    EXPECT_EQ(101, browse.SendPiece(Photo(), kPhoto.data(), kPhoto.size()));
    EXPECT_EQ("4", State());
    ASSERT_FALSE(m_moveAnswered) << "the move ended before every refusal was asked for";

    // The device sends its authorisation again on the same connection, as a device does while
    // it is answered busy (a ping before it is authorised would end it), and is accepted once
    // the move is over.
    int code = 101;
    int refusedAgain = 0;
    {
        KeptAlive waiting(browse);
        while (code == 101 && !m_moveAnswered) {
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
            code = sync.Authorise(kPhone, "0000");
            refusedAgain += code == 101;
        }
        m_mover.join();
    }
    EXPECT_EQ(0, code == 101 ? sync.Authorise(kPhone, "0000") : code);
    EXPECT_GE(refusedAgain, 1) << "the move ended before a retry";
    EXPECT_EQ("0", m_moveAnswer);
    // The move is over and the device that authorised after it syncs.
    EXPECT_EQ("1", State());
    EXPECT_FALSE(fs::exists(Main()));
    EXPECT_TRUE(fs::exists(Place("moved") + "/Phone/Video.bin"));
    for (const char* other : {"second", "third"})
        EXPECT_FALSE(fs::exists(Place(other))) << other;
    // Sent again after the move, the file lands in the new folder.
    EXPECT_EQ(0, browse.SendPiece(Photo(), kPhoto.data(), kPhoto.size()));
    EXPECT_EQ(kPhoto, ReadWholeFile(Place("moved") + "/Phone/Photo/during.jpg"));
}

TEST_F(MoveGuard, DuringAControllerMoveThePageIsAnsweredAtOnce)
{
    SyncTestClient mover;
    ASSERT_EQ(0, mover.Open(m_port, kController));
    ASSERT_TRUE(mover.Send(kSetPreferences, PreferencesBody(Place("moved"))));
    ASSERT_TRUE(server_testing::WaitFor([&] { return State() == "4"; }, 10000)) << m_service.ReadLog();

    EXPECT_EQ("101", Ask(MoveTarget(Place("second"))));
    EXPECT_EQ("101", Ask("/ajax_recreate_mainfolder"));
    EXPECT_NE(std::string::npos, Ask("/ajax_get_msettings").find("MainFolder:'" + Main()));
    EXPECT_EQ("4", State());

    WireMessage done;
    ASSERT_TRUE(mover.ReceiveReply(done, 120000));
    EXPECT_EQ(0, StatusOf(done.body));
    EXPECT_EQ("0", State());
    EXPECT_FALSE(fs::exists(Place("second")));
    EXPECT_TRUE(fs::exists(Place("moved") + "/Phone/Video.bin"));
}
