/*
 * Tests of the sync service's controller commands: reading and changing preferences, moving the
 * main storage folder, switching the service off and on, and refusing controllers that belong to
 * other local users. The fixture starts a service on two free loopback ports with one configured
 * device, puts one photo in that device's folder, and opens a controller connection that most
 * tests use. Helpers frame preferences and switch bodies, and can send a handshake and a command
 * in a single write. Several tests kill and restart the service to check that a move cut short
 * before or after its switch is undone or finished on the next start. Tests that need another
 * local user fork children that run as that user and report back through their exit status or a
 * pipe.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <boost/filesystem/operations.hpp>

#include "common/ChildProcess.h"
#include "common/BindMount.h"
#include "common/KeptAlive.h"
#include "common/LocalUser.h"
#include "common/LoopbackSocket.h"
#include "common/ServiceProcess.h"
#include "common/SyncTestClient.h"
#include "common/TimeWaitSockets.h"
#include "common/TreeSnapshot.h"
#include "support/BrowseWire.h"
#include "support/DeviceClient.h"
#include "support/SharedService.h"
#include "support/SlowLibrary.h"
#include "web/support/WebClient.h"

using namespace testing_support;
namespace fs = boost::filesystem;

namespace {

// Request codes of the three controller commands. kController is the client kind passed in each
// controller handshake, while device connections in these tests pass 0 or 1 instead.
const int kGetPreferences = 2200;
const int kSetPreferences = 2201;
const int kStartStop = 2202;
const int kController = 2;
// A move is answered after its copy is synced to disk, which takes long on a disk that other
// programs keep busy.
const int kMoveWaitMs = 120000;
// The one device the service is configured with: its name is the folder under the main folder
// (Main() + "/Phone"), and its MAC is what list requests name.
const TestDevice kPhone{"Phone", "aa:bb:cc:dd:ee:01"};

// Only name and storage vary: status and lang are fixed. The storage is sent exactly as given, so
// a target without a trailing slash is later read back without one.
std::string PreferencesBody(const std::string& name, const std::string& storage)
{
    return std::string(kXmlHead) + "<Root><Preferences name=\"" + name + "\" storage=\"" + storage +
           "\" status=\"0\" lang=\"en\"/></Root>";
}

// enable "1" switches the service on and "0" switches it off, as the first test checks through
// status "2" and then "0".
std::string SwitchBody(bool enable)
{
    return std::string(kXmlHead) + "<Root><Options enable=\"" + (enable ? "1" : "0") + "\"/></Root>";
}

// The handshake of a controller and one command in one write, as a client sends them that
// closes at once.
std::vector<char> HandshakeAndCommand(int command, const std::string& body)
{
    // Request ids 1 and 2 keep the handshake frame and the command frame apart, and both go out in
    // the same buffer.
    std::vector<char> bytes = FrameMessage(1001, 1, HandshakeRequestBody(kController));
    const std::vector<char> request = FrameMessage(command, 2, body);
    bytes.insert(bytes.end(), request.begin(), request.end());
    return bytes;
}

// How a controller ends its side once it has sent its handshake and command.
enum class Ending { eStaysOpen, eShutsWriting };

// Controllers that each send the handshake and a request of the preferences in one write and
// end as told: how many of count read both answers.
int AnsweredControllers(int port, Ending ending, int count)
{
    // A connection counts only when the handshake reply has status 0 and a preferences reply
    // follows with a non-empty storage attribute. A failed connect is skipped, so it counts as
    // unanswered rather than ending the loop.
    int answered = 0;
    for (int i = 0; i < count; ++i) {
        const int fd = server_testing::ConnectLoopback(port);
        if (fd < 0)
            continue;
        if (server_testing::SendAll(fd, HandshakeAndCommand(kGetPreferences, ""))) {
            // Shutting the writing side sends end of stream right behind the request, while both
            // replies are still due. The service is expected to answer root either way.
            if (ending == Ending::eShutsWriting)
                shutdown(fd, SHUT_WR);
            server_testing::Message handshake;
            server_testing::Message preferences;
            // Short-circuit evaluation means the preferences reply is only awaited after a good
            // handshake. Each receive waits up to 10 s.
            answered += server_testing::ReceiveMessage(fd, handshake, 10000) && StatusOf(handshake.body) == 0 &&
                        server_testing::ReceiveMessage(fd, preferences, 10000) &&
                        !AttributeOf(preferences.body, "Preferences", "storage").empty();
        }
        close(fd);
    }
    return answered;
}

// count one-byte files in twenty folders of the device folder's Sync Folder.
void MakeManyFiles(const std::string& main, int count)
{
    // Files go to folder i % 20, so 20000 files give 1000 per folder, and the last one is
    // d19/f19999, which the restart test looks for in the target.
    for (int folder = 0; folder < 20; ++folder)
        fs::create_directories(main + "/Phone/Sync Folder/d" + std::to_string(folder));
    for (int i = 0; i < count; ++i)
        std::ofstream(main + "/Phone/Sync Folder/d" + std::to_string(i % 20) + "/f" + std::to_string(i)) << 'x';
}

class ControllerCommands : public ::testing::Test {
protected:
    void SetUp() override
    {
        // One port serves the sync protocol and the other the web status page.
        m_port = FreeLoopbackPort();
        m_webPort = FreeLoopbackPort();
        ASSERT_TRUE(server_testing::StartSyncService(m_service, SyncServiceConfig(m_port, m_webPort, {kPhone})));
        // A known file under the device folder lets moves and listings be checked for it.
        fs::create_directories(Main() + "/Phone/Photo");
        std::ofstream(Main() + "/Phone/Photo/a.jpg") << "jpeg";
        // Opened last, so every test starts with a controller whose handshake returned 0.
        ASSERT_EQ(0, m_controller.Open(m_port, kController));
    }
    // Has no trailing slash, while the service reports the unmoved storage with one, so checks of
    // that storage append "/".
    std::string Main() const { return m_service.Prefix() + "/media/KORVELSyncStorage"; }
    // The controller's change of the preferences that moves the main folder: its status.
    int Move(const std::string& name, const std::string& storage)
    {
        // Uses the long wait, because the reply comes only after the copy is synced.
        return m_controller.Request(kSetPreferences, PreferencesBody(name, storage), kMoveWaitMs);
    }
    std::string Preference(const std::string& attribute)
    {
        // Uses EXPECT rather than ASSERT because the helper returns a value; after a failed
        // request it returns whatever the last body holds.
        EXPECT_EQ(0, m_controller.Request(kGetPreferences, ""));
        return AttributeOf(m_controller.last.body, "Preferences", attribute);
    }

    // A start after the process was stopped, seen by a new controller connection.
    void Restart()
    {
        // The controller is closed before the kill so that the next connection is a fresh one. The
        // log is removed so that WaitForLog can match only the new start's line.
        m_controller.Close();
        m_service.Kill();
        fs::remove(m_service.LogFile());
        m_service.Start();
        ASSERT_TRUE(m_service.WaitForLog("Listener thread is initiated successfully.")) << m_service.ReadLog();
        // Retries up to 100 times, 50 ms apart, for about 5 s in all. If every try fails nothing
        // asserts here; the test's next request fails instead.
        for (int i = 0; i < 100 && m_controller.Open(m_port, kController) != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }

    std::string WebStatus() const
    {
        // A plain GET on the web port, so that a test can check the web page reports the same
        // server state as the controller.
        return web_testing::BodyOf(web_testing::PlainExchange(m_webPort, web_testing::GetRequest(m_webPort, "/query_status")));
    }

    ServiceProcess m_service;
    int m_port = 0;
    int m_webPort = 0;
    SyncTestClient m_controller;
};

} // namespace

TEST_F(ControllerCommands, PreferencesAreReadChangedAndTheSwitchLeavesTheControllerServed)
{
    // Default preferences: the host name, the main folder with a trailing slash, and status "0".
    EXPECT_EQ(0, m_controller.Request(kGetPreferences, ""));
    EXPECT_EQ(server_testing::HostName(), AttributeOf(m_controller.last.body, "Preferences", "name"));
    EXPECT_EQ(Main() + "/", AttributeOf(m_controller.last.body, "Preferences", "storage"));
    EXPECT_EQ("0", AttributeOf(m_controller.last.body, "Preferences", "status"));

    // A new name with the current folder: one reply.
    EXPECT_EQ(0, m_controller.Request(kSetPreferences, PreferencesBody("Box Co", Main() + "/")));
    // A 300 ms wait that brings nothing more shows that a change which keeps the folder gets a
    // single reply, unlike a move that fails to save.
    WireMessage extra;
    EXPECT_FALSE(m_controller.Receive(extra, 300));
    EXPECT_EQ("Box Co", Preference("name"));

    // A move: its code, and the preferences show the new folder.
    const std::string target = m_service.Prefix() + "/moved";
    // After the move the storage reads back exactly as sent, the device folder exists in the
    // target, and the old main folder is gone.
    EXPECT_EQ(0, Move("Box Co", target));
    EXPECT_EQ(target, Preference("storage"));
    EXPECT_TRUE(fs::exists(target + "/Phone"));
    EXPECT_FALSE(fs::exists(Main()));
    {
        // Listings come from the new folder.
        SyncTestClient browse;
        // An authorised device connection lists the device's files, and the known photo must now
        // come from the moved folder.
        ASSERT_TRUE(browse.OpenAuthorised(m_port, 0, kPhone));
        EXPECT_EQ(0, browse.Request(1501, browse_test::ListRequestBody(kPhone.mac, 7)));
        EXPECT_NE(std::string::npos, browse.last.body.find("a.jpg")) << browse.last.body;
    }
    // A target inside the current storage is expected to get 1013, and a relative path to get
    // 1001.
    EXPECT_EQ(1013, m_controller.Request(kSetPreferences, PreferencesBody("Box", target + "/in")));
    EXPECT_EQ(1001, m_controller.Request(kSetPreferences, PreferencesBody("Box", "rel")));

    // While a device syncs: 1009 and nothing moves.
    {
        // While this authorised kind-1 connection stays open, the status reads "1", the move is
        // refused with 1009 and the target is never created. Leaving the block closes the
        // connection.
        SyncTestClient sync;
        ASSERT_TRUE(sync.OpenAuthorised(m_port, 1, kPhone));
        EXPECT_EQ(1009, m_controller.Request(kSetPreferences, PreferencesBody("Box", m_service.Prefix() + "/x")));
        EXPECT_FALSE(fs::exists(m_service.Prefix() + "/x"));
        EXPECT_EQ("1", Preference("status"));
    }

    // Off: devices are refused, the controller stays and reads state 2.
    EXPECT_EQ(0, m_controller.Request(kStartStop, SwitchBody(false)));
    EXPECT_EQ("2", Preference("status"));
    SyncTestClient device;
    EXPECT_EQ(102, device.Open(m_port, 1));
    EXPECT_EQ(0, m_controller.Request(kStartStop, SwitchBody(true)));
    EXPECT_EQ("0", Preference("status"));

    // A body that does not parse ends the connection without a reply.
    ASSERT_TRUE(m_controller.Send(kStartStop, "<Root><Options"));
    EXPECT_TRUE(m_controller.ClosedByPeer(3000));
}

TEST_F(ControllerCommands, ARenameThatCannotBeSavedIsAnsweredBeforeTheMove)
{
    // The settings file can no longer be replaced: its folder is now a file.
    fs::rename(m_service.ConfigDir(), m_service.ConfigDir() + ".away");
    std::ofstream(m_service.ConfigDir()) << "not a folder";
    EXPECT_EQ(1002, m_controller.Request(kSetPreferences, PreferencesBody("New name", m_service.Prefix() + "/x")));
    WireMessage second;
    ASSERT_TRUE(m_controller.ReceiveReply(second));
    EXPECT_EQ(1002, StatusOf(second.body)) << "the move's own save fails too";
    EXPECT_EQ(m_controller.last.requestId, second.requestId);
    EXPECT_FALSE(fs::exists(m_service.Prefix() + "/x"));
    EXPECT_TRUE(fs::exists(Main() + "/Phone"));
}

TEST_F(ControllerCommands, WhileAMoveRunsEverythingThatWritesIsRefusedWithBusy)
{
    // The slow library makes the copy last long enough for the busy status to be seen. The move
    // goes over a second controller, so m_controller stays free to poll.
    ASSERT_TRUE(server_testing::MakeSlowLibrary(Main()));
    SyncTestClient mover;
    ASSERT_EQ(0, mover.Open(m_port, kController));
    ASSERT_TRUE(mover.Send(kSetPreferences, PreferencesBody("Box", m_service.Prefix() + "/moved")));

    bool sawBusy = false;
    // Polls up to 200 times, 10 ms apart plus each request's own time, for status "4".
    for (int i = 0; i < 200 && !sawBusy; ++i) {
        sawBusy = Preference("status") == "4";
        if (!sawBusy)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(sawBusy) << m_service.ReadLog();
    // While the move runs, another move and the switch both get 101. A device can still open its
    // connection (0), but authorising returns 101, and the web page also reports state 4.
    EXPECT_EQ(101, m_controller.Request(kSetPreferences, PreferencesBody("Box", m_service.Prefix() + "/other")));
    EXPECT_EQ(101, m_controller.Request(kStartStop, SwitchBody(false)));
    SyncTestClient device;
    EXPECT_EQ(0, device.Open(m_port, 1));
    EXPECT_EQ(101, device.Authorise(kPhone, "0000"));
    EXPECT_EQ("4", Preference("status"));
    EXPECT_NE(std::string::npos, WebStatus().find("'ServerState':'4'")) << WebStatus();

    WireMessage done;
    {
        // m_controller is held in KeptAlive only for the length of the long wait on the mover's
        // reply.
        KeptAlive waiting(m_controller);
        ASSERT_TRUE(mover.ReceiveReply(done, kMoveWaitMs));
    }
    // Once the move ends with 0 the status returns to "0", and the log must hold the move's file
    // and byte counts.
    EXPECT_EQ(0, StatusOf(done.body));
    EXPECT_EQ("0", Preference("status"));
    const std::string log = m_service.ReadLog();
    // The library and the folder's mark of 33 bytes.
    EXPECT_NE(std::string::npos, log.find("Main folder move started: 2003 files, 268442383 bytes")) << log;
    EXPECT_NE(std::string::npos, log.find("Main folder copy done: 2003 files")) << log;
}

TEST_F(ControllerCommands, AKilledMoveLeavesTheOldFolderInForceAndWholeAndNoPartialCopy)
{
    ASSERT_TRUE(server_testing::MakeSlowLibrary(Main()));
    // Snapshot of the untouched tree, compared with the old folder after the kill and after the
    // restart, and with the target after the retried move.
    const auto before = SnapshotTree(Main());
    const std::string target = m_service.Prefix() + "/moved";
    ASSERT_TRUE(m_controller.Send(kSetPreferences, PreferencesBody("Box", target)));
    ASSERT_TRUE(m_service.WaitForLog("Main folder move started:")) << m_service.ReadLog();
    // Killed once the copy has begun to fill the new folder.
    for (int i = 0; i < 500 && !fs::exists(target + "/Phone"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    m_service.Kill();
    m_controller.Close();
    ASSERT_EQ(std::string::npos, m_service.ReadLog().find("Main folder moved to")) << "the copy ended before the kill";
    ASSERT_TRUE(fs::exists(target + "/Phone")) << "no partial copy to clean up";

    // The kill must leave the old folder exactly as it was.
    EXPECT_EQ("", DescribeDifference(before, SnapshotTree(Main())));
    // A fresh log, so that the lines waited for are the restarted service's.
    fs::remove(m_service.LogFile());
    m_service.Start();
    ASSERT_TRUE(m_service.WaitForLog("Listener thread is initiated successfully.")) << m_service.ReadLog();
    const std::string log = m_service.ReadLog();
    // On restart the service logs the cut move, removes the partial target, and keeps the old
    // storage with status "0".
    EXPECT_NE(std::string::npos, log.find("Main folder move to " + target + " was cut short before the switch")) << log;
    EXPECT_FALSE(fs::exists(target)) << "the partial copy is left";
    EXPECT_EQ("", DescribeDifference(before, SnapshotTree(Main())));
    SyncTestClient controller;
    for (int i = 0; i < 100 && controller.Open(m_port, kController) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(0, controller.Request(kGetPreferences, ""));
    EXPECT_EQ(Main() + "/", AttributeOf(controller.last.body, "Preferences", "storage"));
    EXPECT_EQ("0", AttributeOf(controller.last.body, "Preferences", "status"));

    // The same move again succeeds and carries the whole library.
    ASSERT_TRUE(controller.Send(kSetPreferences, PreferencesBody("Box", target)));
    WireMessage done;
    ASSERT_TRUE(controller.ReceiveReply(done, kMoveWaitMs));
    EXPECT_EQ(0, StatusOf(done.body));
    EXPECT_EQ("", DescribeDifference(before, SnapshotTree(target)));
    EXPECT_FALSE(fs::exists(Main()));
}

TEST_F(ControllerCommands, AMainFolderThatIsALinkToAFolderIsMovedAsThatFolder)
{
    // The main folder becomes a link to real. The move must copy real's contents and remove both
    // real and the link; symlink_status is used so that a dangling link would still count as
    // existing.
    const std::string real = m_service.Prefix() + "/real";
    fs::rename(Main(), real);
    fs::create_directory_symlink(real, Main());
    const auto before = SnapshotTree(real);
    const std::string target = m_service.Prefix() + "/moved";
    EXPECT_EQ(0, Move("Box", target)) << m_service.ReadLog();
    EXPECT_EQ("", DescribeDifference(before, SnapshotTree(target)));
    EXPECT_FALSE(fs::exists(real));
    EXPECT_FALSE(fs::exists(fs::symlink_status(Main())));
    EXPECT_EQ(target, Preference("storage"));
}

TEST_F(ControllerCommands, ATargetBoundToAFolderInsideTheMainFolderIsRefusedBeforeAnythingIsCopied)
{
    // Binding the device folder onto bound makes any path under bound lead into the main folder.
    // The test is skipped when the mount cannot be made.
    const std::string bound = m_service.Prefix() + "/bound";
    fs::create_directories(bound);
    BindMount mount(Main() + "/Phone", bound);
    if (!mount.Mounted())
        GTEST_SKIP() << mount.Why();
    // The service sees the mount from its next start.
    ASSERT_NO_FATAL_FAILURE(Restart());
    const auto before = SnapshotTree(Main());
    // The refusal comes before any copying: the tree is unchanged, the storage is the same, and
    // the log names the target but has no move-started line.
    EXPECT_EQ(1013, m_controller.Request(kSetPreferences, PreferencesBody("Box", bound + "/New")));
    EXPECT_EQ("", DescribeDifference(before, SnapshotTree(Main())));
    EXPECT_EQ(Main() + "/", Preference("storage"));
    const std::string log = m_service.ReadLog();
    EXPECT_NE(std::string::npos, log.find(bound + "/New leads into the main folder")) << log;
    EXPECT_EQ(std::string::npos, log.find("Main folder move started")) << log;
}

TEST_F(ControllerCommands, AStartAfterAKillAfterTheSwitchServesAtOnceAndDeletesTheOldFolderBehind)
{
    // 20000 files make deleting the old tree slow enough for a kill to land after the switch.
    MakeManyFiles(Main(), 20000);
    const std::string target = m_service.Prefix() + "/moved";
    ASSERT_TRUE(m_controller.Send(kSetPreferences, PreferencesBody("Box", target)));
    // Killed while the old tree is being deleted: the log is looked at every millisecond.
    bool switched = false;
    // Checks the log every millisecond, up to 120000 times, for the switch line, and then kills at
    // once.
    for (int i = 0; i < 120000 && !switched; ++i) {
        switched = m_service.ReadLog().find("Main folder moved to") != std::string::npos;
        if (!switched)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    m_service.Kill();
    ASSERT_TRUE(switched) << m_service.ReadLog();
    // The marker file and the old Sync Folder being still present show that the deletion was cut
    // short; otherwise the test stops here.
    ASSERT_TRUE(fs::exists(m_service.ConfigDir() + "/MainFolderMove.dat")) << "the deletion ended before the kill";
    ASSERT_TRUE(fs::exists(Main() + "/Phone/Sync Folder"));

    ASSERT_NO_FATAL_FAILURE(Restart());
    // After the restart the storage is already the target.
    EXPECT_EQ(target, Preference("storage"));
    const std::string gone = "Main folder move: the old folder " + Main() + "/ is gone";
    // Unlinking is slow on a disk that other work keeps busy.
    ASSERT_TRUE(m_service.WaitForLog(gone, 200000)) << m_service.ReadLog();
    const std::string log = m_service.ReadLog();
    // find returns npos, the largest size_t, when a line is missing, so a missing begun or
    // listening line fails an ordering check. The order shows the rest of the deletion starts
    // before the listener is up and ends after it, so serving does not wait for it.
    const size_t begun = log.find("the rest of the old folder " + Main() + "/ is deleted");
    const size_t listening = log.find("Listener thread is initiated successfully.");
    EXPECT_LT(begun, listening) << log;
    EXPECT_LT(listening, log.find(gone)) << log;
    EXPECT_FALSE(fs::exists(Main()));
    // Once the old folder is gone the marker file is removed too, and the last file made exists in
    // the target.
    EXPECT_FALSE(fs::exists(m_service.ConfigDir() + "/MainFolderMove.dat"));
    EXPECT_TRUE(fs::exists(target + "/Phone/Sync Folder/d19/f19999"));
}

TEST_F(ControllerCommands, AControllerOfAnotherUserIsClosedWithoutAReply)
{
    // Needs root to change user. The child switches to a gid and uid other than root's, connects,
    // and sends only a handshake. It exits 0 if closed with no reply, 1 if answered, and 2 or 3 if
    // setup failed; the parent waits up to 30 s.
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to connect as another user";
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(2);
        const int fd = server_testing::ConnectLoopback(m_port);
        if (fd < 0 || !server_testing::SendAll(fd, FrameMessage(1001, 1, HandshakeRequestBody(kController))))
            _exit(3);
        _exit(server_testing::ClosedWithoutReply(fd, 5000) ? 0 : 1);
    }
    const int status = testing_support::WaitForChild(pid, 30000);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
    // The service's own user is served.
    EXPECT_EQ("0", Preference("status"));
}

TEST_F(ControllerCommands, RootsControllerThatShutsItsWritingSideIsAnsweredWhileAnOrdinaryUsersIsRefused)
{
    // Each case names who connects and how the connection ends, with how many of 10 controllers
    // are expected to be answered.
    struct Case {
        const char* what;
        bool asUser;
        Ending ending;
        int answered;
    };
    const Case cases[] = {{"root, open", false, Ending::eStaysOpen, 10},
                          {"root, writing side shut", false, Ending::eShutsWriting, 10},
                          {"ordinary user, open", true, Ending::eStaysOpen, 0},
                          {"ordinary user, writing side shut", true, Ending::eShutsWriting, 0}};
    uid_t uid = 0;
    gid_t gid = 0;
    // OrdinaryUser fails without root; the user's cases are then reported as not tried instead of
    // checked.
    const bool user = OrdinaryUser(uid, gid);
    const int port = m_port;
    // The user's controllers at the same time as root's, each case's count in a child's status.
    // The user's children are forked before root's controllers begin, while this process runs
    // no other thread.
    std::vector<pid_t> children(std::size(cases), -1);
    // Slots for cases that were not forked stay at -1, as do the answer counts until they are
    // filled.
    for (size_t i = 0; i < std::size(cases) && user; ++i) {
        if (cases[i].asUser)
            children[i] =
                StartAsUser(uid, gid, [&cases, i, port] { return AnsweredControllers(port, cases[i].ending, 10); });
    }
    std::vector<int> answered(std::size(cases), -1);
    for (size_t i = 0; i < std::size(cases); ++i) {
        if (!cases[i].asUser)
            answered[i] = AnsweredControllers(port, cases[i].ending, 10);
    }
    for (size_t i = 0; i < std::size(cases); ++i) {
        if (children[i] > 0)
            answered[i] = ExitStatusWithin(children[i], 120000);
    }
    for (size_t i = 0; i < std::size(cases); ++i) {
        if (cases[i].asUser && !user)
            std::cout << cases[i].what << ": not tried, no local user can be made without root" << std::endl;
        else
            EXPECT_EQ(cases[i].answered, answered[i]) << cases[i].what;
    }
    if (user) {
        // When the user's cases ran, the log must hold the refusal line.
        EXPECT_NE(std::string::npos, m_service.ReadLog().find("Controller connection refused")) << m_service.ReadLog();
    }
}

TEST_F(ControllerCommands, AnOrdinaryUserWhoSendsAndClosesRunsNothingWhileRootIsServed)
{
    uid_t uid = 0;
    gid_t gid = 0;
    if (!OrdinaryUser(uid, gid))
        GTEST_SKIP() << "needs root to make a local user";
    // The folder is given to the ordinary user, so a move into it could go ahead as far as its
    // owner goes; its staying empty shows that no move ran.
    const std::string owned = m_service.Prefix() + "/guest";
    fs::create_directories(owned);
    ASSERT_EQ(0, chown(owned.c_str(), uid, gid));
    // Each attempt sends a handshake and a command in one write, and the user then closes at once,
    // 50 times per attempt, for 150 connections in all.
    const std::vector<std::vector<char>> attempts = {HandshakeAndCommand(kGetPreferences, ""),
                                                     HandshakeAndCommand(kSetPreferences, PreferencesBody("Guest", owned)),
                                                     HandshakeAndCommand(kStartStop, SwitchBody(false))};
    // Only log text written after this length is searched.
    const size_t logBefore = m_service.ReadLog().size();
    const int port = m_port;
    // The child returns 1 as soon as a connect or a send fails.
    const int status = RunAsUser(
        uid, gid,
        [&attempts, port] {
            for (const std::vector<char>& attempt : attempts) {
                for (int i = 0; i < 50; ++i) {
                    const int fd = server_testing::ConnectLoopback(port);
                    if (fd < 0 || !server_testing::SendAll(fd, attempt))
                        return 1;
                    close(fd);
                }
            }
            return 0;
        },
        60000);
    ASSERT_EQ(0, status);
    // The listener takes connections in turn: once a later one is answered (whatever the
    // answer), the user's have been decided; a command let through would have run a moment later.
    SyncTestClient later;
    later.Open(m_port, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // The log since logBefore must not hold "-GU " and must hold the refusal naming the loopback
    // peer.
    const std::string log = m_service.ReadLog().substr(logBefore);
    EXPECT_EQ(std::string::npos, log.find("-GU ")) << log;
    EXPECT_NE(std::string::npos,
              log.find("Controller connection refused: its peer is no open socket of root or of the service's user. "
                       "Peer: 127.0.0.1"))
        << log;

    // Root's controller still sees the storage, status and name unchanged, and the device's photo
    // is still in place.
    EXPECT_EQ(0, m_controller.Request(kGetPreferences, ""));
    EXPECT_EQ(Main() + "/", AttributeOf(m_controller.last.body, "Preferences", "storage"));
    EXPECT_EQ("0", AttributeOf(m_controller.last.body, "Preferences", "status"));
    EXPECT_NE("Guest", AttributeOf(m_controller.last.body, "Preferences", "name"));
    EXPECT_TRUE(fs::is_empty(owned));
    EXPECT_TRUE(fs::exists(Main() + "/Phone/Photo/a.jpg"));

    // The same commands from root.
    EXPECT_EQ(0, Move("Guest", owned));
    EXPECT_EQ(owned, Preference("storage"));
    EXPECT_TRUE(fs::exists(owned + "/Phone/Photo/a.jpg"));
    EXPECT_EQ(0, m_controller.Request(kStartStop, SwitchBody(false)));
    EXPECT_EQ("2", Preference("status"));
}

TEST_F(ControllerCommands, APhoneIsAdmittedPromptlyWhileAnOrdinaryUserSendsControllerHandshakesInALoop)
{
    uid_t uid = 0;
    gid_t gid = 0;
    if (!OrdinaryUser(uid, gid))
        GTEST_SKIP() << "needs root to make a local user";
    // The TCP table of a busy computer.
    const std::vector<SocketEnds> timeWait = MakeTimeWaitSockets(20000, 16);
    ASSERT_GE(timeWait.size(), 18000u);

    // The user sends and closes until the write end of stop is closed, then writes how many
    // it sent to sent.
    int stop[2];
    int sent[2];
    // The child closes its copy of stop's write end, so the parent's close later gives stop's read
    // end end-of-file, and the child's loop ends. O_CLOEXEC keeps the pipes out of any program
    // that is started.
    ASSERT_EQ(0, pipe2(stop, O_CLOEXEC));
    ASSERT_EQ(0, pipe2(sent, O_CLOEXEC));
    const std::vector<char> attempt = HandshakeAndCommand(kStartStop, SwitchBody(false));
    const int port = m_port;
    // Forked before the phone's handshakes begin, while this process runs no other thread.
    const pid_t user = StartAsUser(
            uid, gid,
            [&] {
                close(stop[1]);
                long count = 0;
                // Polls stop with no timeout between connections, and counts only whole sends.
                while (!WaitReadable(stop[0], 0)) {
                    const int fd = server_testing::ConnectLoopback(port);
                    if (fd < 0)
                        continue;
                    count += server_testing::SendAll(fd, attempt);
                    close(fd);
                }
                return write(sent[1], &count, sizeof(count)) == sizeof(count) ? 0 : 1;
            });
    ASSERT_GT(user, 0);
    // Phone handshakes begin only once a refusal is logged; otherwise the loop is skipped and the
    // assert after cleanup fails.
    const bool underWay = m_service.WaitForLog("Controller connection refused");

    // A phone on the network shakes hands again and again, at most for a minute.
    int answered = 0;
    long long slowest = 0;
    const auto start = std::chrono::steady_clock::now();
    // Up to 30 opens within 60 s. One counts only if it returns 0 within 2000 ms, with 50 ms
    // between tries.
    for (int i = 0; i < 30 && underWay && std::chrono::steady_clock::now() - start < std::chrono::seconds(60); ++i) {
        const auto begin = std::chrono::steady_clock::now();
        SyncTestClient phone;
        const int code = phone.Open(m_port, 0, "127.0.0.2");
        const long long took =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin).count();
        slowest = std::max(slowest, took);
        answered += code == 0 && took <= 2000;
        phone.Close();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const long long spent =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    // Closing the write end ends the child's loop, and the child then writes its count and exits.
    close(stop[1]);
    const int status = ExitStatusWithin(user, 120000);
    // Closing the parent's copy of sent's write end makes read return at once with no data if the
    // child wrote nothing, instead of blocking.
    close(sent[1]);
    long count = 0;
    const bool counted = read(sent[0], &count, sizeof(count)) == sizeof(count);
    close(stop[0]);
    close(sent[0]);
    std::cout << "phone: " << answered << " of 30 handshakes answered within 2 s in " << spent << " ms, slowest "
              << slowest << " ms; the user sent " << count << " controller handshakes; " << timeWait.size()
              << " sockets more in TIME_WAIT" << std::endl;
    ASSERT_TRUE(underWay) << m_service.ReadLog();
    EXPECT_EQ(0, status);
    EXPECT_TRUE(counted);
    // Every handshake must be answered in time, and the status must still be "0", so none of the
    // user's switch-off commands ran.
    EXPECT_EQ(30, answered);
    EXPECT_EQ("0", Preference("status"));
}
