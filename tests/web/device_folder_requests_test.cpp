/*
 * Sends the service's web requests for paired devices, folder listings and moving the media store
 * to a running service process, over plain HTTP with a session cookie. The fixture starts the
 * service with two paired devices and one photo in the store, then logs in once. Each test asks
 * through Ask, which adds the cookie and the page header and checks the reply is an ajax answer.
 * Sync connections opened alongside show how unlinking and moving are held off while devices are
 * connected.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <boost/filesystem/operations.hpp>

#include "common/ServiceProcess.h"
#include "common/SyncTestClient.h"
#include "common/TreeSnapshot.h"
#include "support/WebClient.h"
#include "web/HttpServer.h"
#include "web/base64.h"

using namespace web_testing;
using testing_support::SyncTestClient;
using testing_support::TestDevice;
namespace fs = boost::filesystem;

namespace {

// The temporary stream closes at the end of the statement, so the content is on disk before the
// next line uses it.
void WriteFile(const std::string& path, const std::string& content)
{
    std::ofstream(path, std::ios::binary) << content;
}

const char kOwnPage[] = "X-Requested-With: XMLHttpRequest\r\n";
const TestDevice kPhone{"Phone", "aa:bb:cc:dd:ee:01"};
// The name mixes a quote, markup, an entity and a percent sign, and the listing escapes only the
// quote.
const TestDevice kHostile{"O'Brien <b>&amp;%41", "aa:bb:cc:dd:ee:02"};

// Builds the expected listing entry for one device. The name goes in as given, so callers escape a
// quote themselves, and both switches default to '1'.
std::string DeviceJS(const std::string& name, const std::string& mac, const char* notify = "1",
                     const char* browse = "1")
{
    return "{deviceName:'" + name + "',lastSyncDate:'Never',shouldBeNotified:'" + notify + "',allowBrowsing:'" +
           browse + "',MAC:'" + mac + "',DeviceType:'1',DeviceOS:'1'}";
}

// The service with media synchronisation on, two paired devices and a login session.
class DeviceFolderRequests : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_webPort = testing_support::FreeLoopbackPort();
        m_port = testing_support::FreeLoopbackPort();
        fs::create_directories(Main() + "/Phone/Photo");
        WriteFile(Main() + "/Phone/Photo/a.jpg", "jpeg bytes");
        m_service.WriteConfig(testing_support::SyncServiceConfig(m_port, m_webPort, {kPhone, kHostile}));
        m_service.Start();
        // The log line marks the service as up, but the web port may open later, so it is polled
        // up to 250 times 20 ms, about 5 s.
        ASSERT_TRUE(m_service.WaitForLog("UDP Thread is waiting for packets...")) << m_service.ReadLog();
        for (int i = 0; i < 250 && !PortAccepts(m_webPort); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const std::string credentials = "chief:quib";
        const std::string reply = PlainExchange(
            m_webPort, GetRequest(m_webPort, "/",
                                  "Authorization: Basic " +
                                      base64_encode(reinterpret_cast<const unsigned char*>(credentials.data()),
                                                    credentials.size()) +
                                      "\r\n"));
        std::smatch match;
        // The session cookie is 32 hex digits, and SetUp fails here when the login gave none.
        ASSERT_TRUE(std::regex_search(reply, match, std::regex("Set-Cookie: (session=[0-9a-f]{32});"))) << reply;
        m_cookie = "Cookie: " + match[1].str() + "\r\n";
    }

    std::string Main() const { return m_service.Prefix() + "/media/KORVELSyncStorage"; }
    // Returns the body even when the reply does not begin with the ajax reply start; that case
    // only records a failure.
    std::string Ask(const std::string& target) const
    {
        const std::string reply = PlainExchange(m_webPort, GetRequest(m_webPort, target, m_cookie + kOwnPage));
        EXPECT_EQ(0u, reply.find(CHttpServer::ajax_reply_start)) << target << "\n" << reply;
        return BodyOf(reply);
    }
    std::string Status() const { return BodyOf(PlainExchange(m_webPort, GetRequest(m_webPort, "/query_status"))); }
    std::string StateOf() const
    {
        std::smatch match;
        const std::string status = Status();
        // Gives an empty string when the status holds no 'ServerState', so a comparison with '0'
        // fails instead of throwing.
        return std::regex_search(status, match, std::regex("'ServerState':'(\\d)'")) ? match[1].str() : "";
    }

    testing_support::ServiceProcess m_service;
    int m_webPort = 0;
    int m_port = 0;
    std::string m_cookie;
};

} // namespace

TEST_F(DeviceFolderRequests, DevicesAndTheirSwitchesAnswerExactly)
{
    const std::string both = "[" + DeviceJS("Phone", kPhone.mac) + "," +
                             DeviceJS("O\\'Brien <b>&amp;%41", kHostile.mac) + "]";
    EXPECT_EQ(both, Ask("/ajax_get_devinfo"));

    // Each step has an exact answer. '0' means a known device's switch was set, even with
    // percent-encoded colons or an unknown extra parameter. '1' means an unknown address, and an
    // empty answer means the switch or its value is missing.
    const struct {
        const char* query;
        const char* answer;
    } steps[] = {
        {"mac=aa:bb:cc:dd:ee:01&Notify=0", "0"},
        {"mac=aa%3Abb%3Acc%3Add%3Aee%3A02&AllowBrowsing=0", "0"},
        {"mac=aa:bb:cc:dd:ee:02&AllowBrowsing=1&Zzz=0", "0"},
        {"mac=ff:ff:ff:ff:ff:ff&Notify=1", "1"},
        {"mac=aa:bb:cc:dd:ee:01", ""},
        {"Notify=1", ""},
        {"mac=aa:bb:cc:dd:ee:01&Notify=", ""},
    };
    for (const auto& step : steps)
        EXPECT_EQ(step.answer, Ask(std::string("/ajax_change_dsettings?") + step.query)) << step.query;
    // Only Phone's notify switch ends up changed, since kHostile's browsing was turned off and
    // then back on.
    EXPECT_EQ("[" + DeviceJS("Phone", kPhone.mac, "0") + "," + DeviceJS("O\\'Brien <b>&amp;%41", kHostile.mac) + "]",
              Ask("/ajax_get_devinfo"));
    // A change without the page's own header is refused.
    EXPECT_EQ("1", BodyOf(PlainExchange(m_webPort, GetRequest(m_webPort, "/ajax_change_dsettings?mac=aa:bb:cc:dd:ee:01&Notify=1",
                                                               m_cookie))));
}

TEST_F(DeviceFolderRequests, UnlinkKeepsOrDeletesFilesAndWaitsForConnectionsToEnd)
{
    fs::create_directories(Main() + "/" + kHostile.name + "/Video");
    {
        // While any device syncs nothing is unlinked.
        SyncTestClient sync;
        ASSERT_TRUE(sync.OpenAuthorised(m_port, 1, kHostile));
        EXPECT_EQ("101", Ask("/ajax_unlink_device?aa:bb:cc:dd:ee:01=TRUE"));
    }
    SyncTestClient browse;
    // Phone's own connection also holds off its unlink, and its photo stays in place.
    ASSERT_TRUE(browse.OpenAuthorised(m_port, 0, kPhone));
    EXPECT_EQ("101", Ask("/ajax_unlink_device?aa:bb:cc:dd:ee:01=TRUE"));
    EXPECT_TRUE(fs::exists(Main() + "/Phone/Photo/a.jpg"));
    browse.Close();

    // Answered 101 until both connections have gone.
    std::string answer;
    // Polls up to 100 times 50 ms while the closed connections wind down. With this lower-case
    // value and extra parameter, the final '0' leaves Phone's files under 'Phone (unlinked)'
    // instead of deleting them.
    for (int i = 0; i < 100 && (answer = Ask("/ajax_unlink_device?aa:bb:cc:dd:ee:01=true&zz=TRUE")) == "101"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ("0", answer);
    EXPECT_FALSE(fs::exists(Main() + "/Phone"));
    EXPECT_EQ("jpeg bytes", testing_support::ReadWholeFile(Main() + "/Phone (unlinked)/Photo/a.jpg"));

    // A pending connection alone holds the unlink off too.
    SyncTestClient pending;
    ASSERT_TRUE(pending.OpenAuthorised(m_port, 3, kHostile));
    EXPECT_EQ("101", Ask("/ajax_unlink_device?aa%3Abb%3Acc%3Add%3Aee%3A02=TRUE"));
    EXPECT_TRUE(fs::exists(Main() + "/" + kHostile.name + "/Video"));
    pending.Close();
    for (int i = 0; i < 100 && (answer = Ask("/ajax_unlink_device?aa%3Abb%3Acc%3Add%3Aee%3A02=TRUE")) == "101"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ("0", answer);
    // With the upper-case value, kHostile's folder is removed.
    EXPECT_FALSE(fs::exists(Main() + "/" + kHostile.name));
    // Both devices are now unpaired. Unlinking Phone again answers '1', and a request naming no
    // device answers empty.
    EXPECT_EQ("[]", Ask("/ajax_get_devinfo"));
    EXPECT_EQ("1", Ask("/ajax_unlink_device?aa:bb:cc:dd:ee:01=TRUE"));
    EXPECT_EQ("", Ask("/ajax_unlink_device"));
}

TEST_F(DeviceFolderRequests, FolderListingsAndDrivesAnswerExactly)
{
    const std::string root = m_service.Prefix() + "/pick";
    fs::create_directories(root + "/b/inner");
    fs::create_directories(root + "/A");
    fs::create_directories(root + "/it's 100%");
    WriteFile(root + "/z.txt", "z");
    WriteFile(root + "/.hidden", "h");
    // Sub-folders come sorted without regard to case, and HasSubDirs is '1' only for b, whose
    // inner folder counts.
    EXPECT_EQ("[{DirectoryName:'A',HasSubDirs:'0'},{DirectoryName:'b',HasSubDirs:'1'},"
              "{DirectoryName:'it\\'s 100%',HasSubDirs:'0'}]",
              Ask("/ajax_load_subdirs?Folder=" + root));
    EXPECT_EQ("[{FileName:'.hidden'},{FileName:'z.txt'}]", Ask("/ajax_load_files?Folder=" + root));
    // The percent-encoded folder name is decoded and found, and it lists as empty.
    EXPECT_EQ("[]", Ask("/ajax_load_files?Folder=" + root + "/it%27s%20100%25"));
    // An empty Folder parameter or a missing folder gives an empty body, not an empty list.
    EXPECT_EQ("", Ask("/ajax_load_subdirs?Folder="));
    EXPECT_EQ("", Ask("/ajax_load_files?Folder="));
    EXPECT_EQ("", Ask("/ajax_load_files?Folder=" + root + "/missing"));
    EXPECT_EQ("[{DriveLetter:'/'}]", Ask("/ajax_get_logical_drives"));
}

TEST_F(DeviceFolderRequests, MoveAnswersAndTheServiceWorksFromTheNewFolder)
{
    EXPECT_EQ("0", StateOf());
    EXPECT_EQ("ResendData", Ask("/ajax_change_mainfolder?MainFolder="));
    EXPECT_EQ("0", StateOf());
    // A relative path and a folder inside the store are refused with their own codes. The store's
    // own path written with '/.' answers '0' and moves nothing.
    EXPECT_EQ("1001", Ask("/ajax_change_mainfolder?MainFolder=relative%2Fpath"));
    EXPECT_EQ("1013", Ask("/ajax_change_mainfolder?MainFolder=" + Main() + "/inside"));
    EXPECT_EQ("0", Ask("/ajax_change_mainfolder?MainFolder=" + Main() + "/."));
    EXPECT_TRUE(fs::exists(Main() + "/Phone/Photo/a.jpg"));

    // 1009 while a device syncs, and the state stays.
    {
        SyncTestClient sync;
        ASSERT_TRUE(sync.OpenAuthorised(m_port, 1, kPhone));
        // While Phone syncs, the move is refused, the state reads '1' and the new folder is not
        // created.
        EXPECT_EQ("1009", Ask("/ajax_change_mainfolder?MainFolder=" + m_service.Prefix() + "/new"));
        EXPECT_EQ("1", StateOf());
        EXPECT_FALSE(fs::exists(m_service.Prefix() + "/new"));
    }
    std::string state;
    for (int i = 0; i < 100 && (state = StateOf()) != "0"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ("0", state);

    // The tree at the new place must match this snapshot exactly and the old store must be gone.
    const auto before = testing_support::SnapshotTree(Main());
    const std::string target = m_service.Prefix() + "/new place";
    EXPECT_EQ("0", Ask("/ajax_change_mainfolder?MainFolder=" + m_service.Prefix() + "/new%20place"));
    EXPECT_EQ("0", StateOf());
    EXPECT_FALSE(fs::exists(Main()));
    EXPECT_EQ("", testing_support::DescribeDifference(before, testing_support::SnapshotTree(target)));
    // The settings report the new folder decoded, with its space.
    EXPECT_NE(std::string::npos, Ask("/ajax_get_msettings").find("MainFolder:'" + target + "'"));

    // Uploads land in the new folder.
    SyncTestClient sync;
    ASSERT_TRUE(sync.OpenAuthorised(m_port, 1, kPhone));
    const std::string bytes = "new bytes";
    // Only path, size and hash are set, and a piece under DCIM lands under Phone/Photo in the new
    // folder.
    testing_support::UploadPiece piece;
    piece.path = "DCIM/b.jpg";
    piece.size = bytes.size();
    piece.hash = testing_support::Sha256Hex(bytes);
    EXPECT_EQ(0, sync.SendPiece(piece, bytes.data(), bytes.size()));
    EXPECT_EQ(bytes, testing_support::ReadWholeFile(target + "/Phone/Photo/b.jpg"));
}

// A desktop user's store: the move keeps who owns what, and an absolute link into the store
// points into the new folder, while other links keep their text.
TEST_F(DeviceFolderRequests, AMoveKeepsOwnersAndPointsAbsoluteLinksIntoTheNewFolder)
{
    // Every level from the store down to the photo gets the same owner and group, so folders and
    // files are both checked.
    const std::string photo = Main() + "/Phone/Photo/a.jpg";
    for (const std::string& path : {Main(), Main() + "/Phone", Main() + "/Phone/Photo", photo})
        ASSERT_EQ(0, chown(path.c_str(), 4321, 4322)) << path;
    ASSERT_EQ(0, symlink(photo.c_str(), (Main() + "/Phone/inside.jpg").c_str()));
    ASSERT_EQ(0, lchown((Main() + "/Phone/inside.jpg").c_str(), 4321, 4322));
    // An absolute link outside the store and a relative link inside it both keep their text.
    ASSERT_EQ(0, symlink("/etc/hostname", (Main() + "/Phone/outside").c_str()));
    ASSERT_EQ(0, symlink("Photo/a.jpg", (Main() + "/Phone/relative.jpg").c_str()));
    const std::string target = m_service.Prefix() + "/owned";
    auto expected = testing_support::SnapshotTree(Main());
    // Only the inside link's text is expected to change, to the photo's path in the new folder.
    expected["Phone/inside.jpg"].content = target + "/Phone/Photo/a.jpg";

    EXPECT_EQ("0", Ask("/ajax_change_mainfolder?MainFolder=" + target));
    EXPECT_EQ("", testing_support::DescribeDifference(expected, testing_support::SnapshotTree(target)));
    struct stat status;
    ASSERT_EQ(0, stat(target.c_str(), &status));
    EXPECT_EQ(4321u, status.st_uid);
    EXPECT_EQ(4322u, status.st_gid);
    EXPECT_FALSE(fs::exists(Main()));
}
