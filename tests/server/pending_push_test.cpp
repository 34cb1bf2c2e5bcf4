// The real korvelsyncd pushes what a task file in its "Pending" folder names to the devices
// that keep a pending connection open, and offers each task and file for the device to take.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <map>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include <boost/filesystem/operations.hpp>

#include "common/LocalUser.h"
#include "common/PatternBytes.h"
#include "common/ServiceProcess.h"
#include "common/SyncTestClient.h"
#include "media/support/TempDir.h"
#include "support/DeviceClient.h"
#include "support/PendingWire.h"
#include "support/SharedService.h"

using namespace testing_support;
using namespace pending_test;
using server_testing::CountOf;
using server_testing::WaitFor;

namespace {

const int kPending = 3;
const TestDevice kAlpha{"Alpha", "02:00:00:00:17:01", 1};
const TestDevice kBeta{"Beta", "02:00:00:00:17:02", 1};
const TestDevice kGamma{"Gamma", "02:00:00:00:17:03", 1};

// Fixture for the whole suite: the service starts once in SetUpTestSuite, and each test reaches it
// through s_service and s_port, opening its own device connections and queuing task files into
// Pending().
class PendingPush : public server_testing::SharedSyncService {
protected:
    // Builds the service config from the port the service is given, a second free loopback port,
    // and the three devices; Gamma is configured but left unconnected until the offline test
    // connects it.
    static void SetUpTestSuite()
    {
        StartService([](int port) { return SyncServiceConfig(port, FreeLoopbackPort(), {kAlpha, kBeta, kGamma}); });
    }

    void SetUp() override
    {
        boost::filesystem::create_directories(Pending());
        boost::filesystem::create_directories(Data());
        // Put back to 0755 before each test: the hostile test widens the folder to 0757, and the
        // service does not read a folder that group or others may write to.
        ASSERT_EQ(chmod(Pending().c_str(), 0755), 0);
    }

    static std::string Pending() { return s_service->ConfigDir() + "/Pending"; }
    static std::string Data() { return s_service->Prefix() + "/data"; }
    static std::string Log() { return s_service->ReadLog(); }

    // A source file below Data(), its folders made; its absolute path.
    static std::string Source(const std::string& relative, const std::string& content)
    {
        const std::string path = Data() + "/" + relative;
        boost::filesystem::create_directories(boost::filesystem::path(path).parent_path());
        WriteFile(path, content);
        return path;
    }

    // The service deletes a task file once it has read it, so polling for its absence up to
    // timeoutMs (5 s by default) is how a test knows the file was taken.
    static bool Removed(const std::string& name, int timeoutMs = 5000)
    {
        return WaitFor([&] { return !Exists(Pending() + "/" + name); }, timeoutMs);
    }

    // The task offer that comes next, accepted or refused with the code.
    static void ExpectTaskOffer(SyncTestClient& device, int count, unsigned long long size, bool folder)
    {
        WireMessage offer;
        // A failed ASSERT here leaves only this helper, so callers check HasFatalFailure() before
        // going on.
        ASSERT_TRUE(NextOffer(device, offer, 15000));
        ASSERT_EQ(offer.command, kTaskOffer) << offer.body;
        EXPECT_EQ(AttributeOf(offer.body, "PendingTaskIntent", "count"), std::to_string(count));
        EXPECT_EQ(AttributeOf(offer.body, "PendingTaskIntent", "size"), std::to_string(size));
        EXPECT_EQ(AttributeOf(offer.body, "PendingTaskIntent", "hasFolder"), folder ? "true" : "false");
    }

    // The next file offer's name, after its size matched.
    static std::string FileOffer(SyncTestClient& device, const std::map<std::string, std::string>& sources)
    {
        WireMessage offer;
        // Wrong or missing offers yield "" and a non-fatal failure; an unknown name is still
        // returned, so callers can compare it and fail there.
        if (!NextOffer(device, offer, 10000) || offer.command != kFileOffer) {
            ADD_FAILURE() << offer.command << " " << offer.body;
            return "";
        }
        const std::string name = AttributeOf(offer.body, "PendingFileIntent", "name");
        const auto source = sources.find(name);
        if (source == sources.end()) {
            ADD_FAILURE() << "offered " << name;
            return name;
        }
        // The announced size must equal the source's byte length; for "c.txt" holding "see" that
        // is "3".
        EXPECT_EQ(AttributeOf(offer.body, "PendingFileIntent", "size"), std::to_string(source->second.size()));
        return name;
    }

    // Accepts the offered file and checks its bytes against the announcement and the source.
    static void TakeFile(SyncTestClient& device, const std::string& name, const std::string& source)
    {
        // Answering the offer with code 0 accepts it; the header and file bytes follow, then the
        // transfer is acknowledged with kReplyCommand 0.
        ASSERT_TRUE(Answer(device, kOfferAnswer, 0));
        WireMessage header;
        std::string bytes;
        ASSERT_TRUE(ReceivePushedFile(device, header, bytes)) << name;
        EXPECT_EQ(header.requestId, 0);
        // The header names only the last path component: "Pics/sub/b.jpg" gives "b.jpg"; a name
        // without a slash gives npos + 1, which wraps to 0, so the whole name is kept.
        EXPECT_EQ(AttributeOf(header.body, "TransferInfoExt", "name"), name.substr(name.rfind('/') + 1));
        // The bytes must match both the hash the service announced and the source as written, so a
        // file changed before sending shows up here.
        EXPECT_EQ(AttributeOf(header.body, "TransferInfoExt", "hash"), Sha256Hex(bytes)) << name;
        EXPECT_EQ(Sha256Hex(bytes), Sha256Hex(source)) << name;
        ASSERT_TRUE(Answer(device, kReplyCommand, 0));
    }

    // The next message within timeoutMs must be kNothingPending, and it is answered with 0 like
    // any other offer.
    static void ExpectNothingPending(SyncTestClient& device, int timeoutMs)
    {
        WireMessage message;
        ASSERT_TRUE(NextOffer(device, message, timeoutMs, nullptr, true));
        EXPECT_EQ(message.command, kNothingPending) << message.body;
        ASSERT_TRUE(Answer(device, kReplyCommand, 0));
    }
};

} // namespace

TEST_F(PendingPush, AFolderWithASubFolderAndAFileGoToEveryNamedDevice)
{
    // Sizes are 3000, 2097157 and 3 bytes, so total is 2100160; b.jpg lies one folder deeper,
    // under Pics/sub.
    const std::map<std::string, std::string> sources = {
        {"Pics/a.jpg", testing_support::PatternBytes(3000, 1)}, {"Pics/sub/b.jpg", testing_support::PatternBytes(2097152 + 5, 2)}, {"c.txt", "see"}};
    for (const auto& source : sources)
        Source(source.first, source.second);
    unsigned long long total = 0;
    for (const auto& source : sources)
        total += source.second.size();

    SyncTestClient alpha, beta;
    OpenAuthorised(alpha, kPending, kAlpha);
    OpenAuthorised(beta, kPending, kBeta);
    // One task names a folder and a file for two devices; the folder expands to its two files,
    // nested one included, so three files are offered.
    ASSERT_TRUE(QueueTask(Pending(), "two.dat", TaskText({kAlpha.mac, kBeta.mac}, {Data() + "/Pics", Data() + "/c.txt"})));

    // Each device gets the whole task on its own connection: the same offer of 3 files, then every
    // file, then nothing pending.
    for (SyncTestClient* device : {&alpha, &beta}) {
        ExpectTaskOffer(*device, 3, total, true);
        ASSERT_TRUE(Answer(*device, kReplyCommand, 0));
        std::map<std::string, std::string> taken;
        for (int i = 0; i < 3; ++i) {
            const std::string name = FileOffer(*device, sources);
            ASSERT_FALSE(HasFatalFailure());
            TakeFile(*device, name, sources.at(name));
            taken[name] = sources.at(name);
        }
        EXPECT_EQ(taken.size(), 3u);
        ExpectNothingPending(*device, 3000);
    }
    EXPECT_TRUE(Removed("two.dat"));
    const std::string log = Log();
    // The log counts cover both devices: one task offer each, and 3 files times 2 devices gives 6
    // file-sent lines.
    EXPECT_EQ(CountOf(log, " Pending task offered: 3 file(s), " + std::to_string(total) + " bytes, with a folder"), 2u)
        << log;
    EXPECT_EQ(CountOf(log, " Pending file sent: Pics/sub/b.jpg, 2097157 bytes"), 2u) << log;
    EXPECT_EQ(CountOf(log, " Pending file sent: "), 6u) << log;
}

TEST_F(PendingPush, ARefusedFileIsSkippedAndLackOfSpaceDropsTheRest)
{
    // Refusing the first file with code 7 skips just that file; code 1006 ends the whole task, so
    // nothing of it follows.
    struct Case {
        int code;
        std::vector<std::string> pushed; // after the refused first file
        bool dropsTask;
    };
    const Case cases[] = {{7, {"f2", "f3"}, false}, {1006, {}, true}};
    std::map<std::string, std::string> sources;
    std::vector<std::string> paths;
    for (const std::string name : {"f1", "f2", "f3"}) {
        // name[1] is '1', '2' or '3' (49, 50, 51), so the files have 149, 150 and 151 bytes.
        sources[name] = testing_support::PatternBytes(100 + name[1], name[1]);
        paths.push_back(Source(name, sources[name]));
    }
    SyncTestClient alpha;
    OpenAuthorised(alpha, kPending, kAlpha);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        ASSERT_TRUE(QueueTask(Pending(), "three.dat", TaskText({kAlpha.mac}, paths)));
        // The expected total is 300 + 49 + 50 + 51 = 450 bytes.
        ExpectTaskOffer(alpha, 3, 100 * 3 + '1' + '2' + '3', false);
        ASSERT_TRUE(Answer(alpha, kReplyCommand, 0));
        ASSERT_EQ(FileOffer(alpha, sources), "f1");
        // next.dat is queued and read before f1 is refused, so when the task is dropped the
        // service already holds a following task and the test can see it comes instead of f2 and
        // f3.
        if (c.dropsTask) {
            // The next thing offered is the next task, not the rest of this one.
            ASSERT_TRUE(QueueTask(Pending(), "next.dat", TaskText({kAlpha.mac}, {paths[1]})));
            ASSERT_TRUE(Removed("next.dat"));
        }
        ASSERT_TRUE(Answer(alpha, kOfferAnswer, c.code));
        for (const std::string& name : c.pushed) {
            ASSERT_EQ(FileOffer(alpha, sources), name);
            TakeFile(alpha, name, sources[name]);
        }
        if (c.dropsTask) {
            // The following task names only f2: one file of 150 bytes. It is refused with code 3,
            // so nothing of it stays for the next case.
            ExpectTaskOffer(alpha, 1, 150, false);
            ASSERT_TRUE(Answer(alpha, kReplyCommand, 3));
        } else {
            ExpectNothingPending(alpha, 3000);
        }
        // The log line carries the refusal code and f1's size of 149 bytes.
        EXPECT_NE(Log().find(" Pending file refused by the device (code " + std::to_string(c.code) + "): f1, 149 bytes"),
                  std::string::npos);
    }
}

// The first task waits unanswered while the second is read; refusing the first must lead straight
// to the second task's offer, with 2 files of 1 + 2 = 3 bytes.
TEST_F(PendingPush, ARefusedTaskIsDroppedAndTheNextTaskFollows)
{
    const std::string one = Source("one", "1");
    const std::string two = Source("two", "22");
    SyncTestClient alpha;
    OpenAuthorised(alpha, kPending, kAlpha);
    for (int code : {1006, 3}) {
        SCOPED_TRACE(code);
        ASSERT_TRUE(QueueTask(Pending(), "first.dat", TaskText({kAlpha.mac}, {one})));
        ExpectTaskOffer(alpha, 1, 1, false);
        ASSERT_TRUE(QueueTask(Pending(), "second.dat", TaskText({kAlpha.mac}, {one, two})));
        ASSERT_TRUE(Removed("second.dat"));
        ASSERT_TRUE(Answer(alpha, kReplyCommand, code));
        ExpectTaskOffer(alpha, 2, 3, false);
        ASSERT_TRUE(Answer(alpha, kReplyCommand, code));
    }
    // Two codes times two refused tasks gives four log lines; WaitFor allows for the log trailing
    // the last answer.
    EXPECT_TRUE(WaitFor([] { return CountOf(Log(), " Can't send task.") == 4; }, 3000)) << Log();
}

TEST_F(PendingPush, AnOfflineDeviceIsLoggedAndGetsNothingLater)
{
    const std::string file = Source("late.jpg", "late");
    // Gamma is configured but not connected; the second MAC matches no configured device and is
    // logged as unknownDevice.
    ASSERT_TRUE(QueueTask(Pending(), "offline.dat", TaskText({kGamma.mac, "02:00:00:00:17:99"}, {file})));
    ASSERT_TRUE(Removed("offline.dat"));
    ASSERT_TRUE(WaitFor([] { return Log().find("Device unknownDevice is offline") != std::string::npos; }, 3000));
    EXPECT_NE(Log().find("  -  Can't send file(s). Device Gamma is offline\n"), std::string::npos) << Log();

    SyncTestClient gamma;
    OpenAuthorised(gamma, kPending, kGamma);
    // A task for an offline device is not kept: once Gamma connects it hears only nothing pending.
    // The 13 s wait spans the 10 s idle interval.
    ExpectNothingPending(gamma, 13000);
}

TEST_F(PendingPush, MalformedAndForeignFilesInThePendingFolder)
{
    const std::string file = Source("x.jpg", "x");
    const std::string valid = TaskText({kAlpha.mac}, {file});
    struct Case {
        std::string name;
        std::string content;
        bool read;
    };
    // none.dat lacks the "==" line and twice.dat has two of them; crlf.dat is read with its
    // carriage returns, and the last two names do not end in ".dat".
    const Case cases[] = {
        {"none.dat", kAlpha.mac + "\n" + file + "\n", true},
        {"twice.dat", kAlpha.mac + "\n==\n" + file + "\n==\n" + file + "\n", true},
        {"crlf.dat", kAlpha.mac + "\r\n==\r\n" + file + "\r\n", true},
        {"x.dat.txt", valid, false},
        {"abc", valid, false},
    };
    SyncTestClient alpha;
    OpenAuthorised(alpha, kPending, kAlpha);
    for (const Case& c : cases)
        ASSERT_TRUE(QueueTask(Pending(), c.name, c.content));
    for (const Case& c : cases) {
        if (c.read) {
            EXPECT_TRUE(Removed(c.name)) << c.name;
        }
    }
    // Gives the service time to see the unread names too; they must still be there after it.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    for (const Case& c : cases) {
        if (!c.read) {
            EXPECT_TRUE(Exists(Pending() + "/" + c.name)) << c.name;
        }
    }
    const std::string log = Log();
    // Two parse failures; the CRLF file is fetched, its \r\n shown escaped in the log, and ends
    // with the unknownDevice offline line.
    EXPECT_EQ(CountOf(log, "  -  Can't parse queue task file.\n"), 2u) << log;
    EXPECT_NE(log.find("Files to send is fetched: " + kAlpha.mac + "\\r\\n==\\r\\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Can't send file(s). Device unknownDevice is offline"), std::string::npos) << log;

    // A task naming a path that is not there is refused whole, at once.
    ASSERT_TRUE(QueueTask(Pending(), "abc.dat", TaskText({kAlpha.mac}, {file, Data() + "/missing.jpg"})));
    // The missing path refuses the whole task before any offer: only nothing pending follows, with
    // one "Can't send task." line.
    ExpectNothingPending(alpha, 5000);
    EXPECT_TRUE(Removed("abc.dat"));
    EXPECT_EQ(CountOf(Log(), " Can't send task.\n"), 1u) << Log();
}

// An idle pending connection hears kNothingPending, with a body of only kXmlHead, about every 10
// s; each interval, measured after the previous answer, must fall between 9 and 12.5 s.
TEST_F(PendingPush, AnIdleConnectionHearsNothingPendingEveryTenSeconds)
{
    using Clock = std::chrono::steady_clock;
    SyncTestClient alpha;
    OpenAuthorised(alpha, kPending, kAlpha);
    for (int round = 0; round < 2; ++round) {
        const auto start = Clock::now();
        WireMessage message;
        ASSERT_TRUE(NextOffer(alpha, message, 14000, nullptr, true));
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        EXPECT_EQ(message.command, kNothingPending);
        EXPECT_EQ(message.body, kXmlHead);
        EXPECT_GE(waited, 9000) << round;
        EXPECT_LE(waited, 12500) << round;
        ASSERT_TRUE(Answer(alpha, kReplyCommand, 0));
    }
}

TEST_F(PendingPush, ASecondPendingConnectionOfTheDeviceIsRefused)
{
    SyncTestClient first, second;
    OpenAuthorised(first, kPending, kAlpha);
    ASSERT_EQ(second.Open(s_port, kPending), 0);
    // The device already holds a pending connection, so the second is refused with 2005 and closed
    // by the service, while the first still gets the task offer below.
    EXPECT_EQ(second.Authorise(kAlpha, "0000"), 2005);
    EXPECT_TRUE(second.ClosedByPeer(3000));

    ASSERT_TRUE(QueueTask(Pending(), "still.dat", TaskText({kAlpha.mac}, {Source("s", "s")})));
    ExpectTaskOffer(first, 1, 1, false);
}

TEST_F(PendingPush, ADeviceThatLeavesWhileWaitingCanComeBackAtOnce)
{
    SyncTestClient first;
    OpenAuthorised(first, kPending, kAlpha);
    first.Close();
    // After the first connection closes and 1.5 s pass, the device authorises again with 0, so the
    // closed connection no longer holds the device's place.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    SyncTestClient again;
    ASSERT_EQ(again.Open(s_port, kPending), 0);
    EXPECT_EQ(again.Authorise(kAlpha, "0000"), 0);
}

TEST_F(PendingPush, HostileTaskFilesAreRefusedAndRemovedWhileTheServiceRunsOn)
{
    const std::string file = Source("h.jpg", "hostile");
    const std::string task = TaskText({kAlpha.mac}, {file});
    // Read through the link, this would name the device and log the marker.
    const std::string target = Source("root-only.cfg", TaskText({kAlpha.mac, "SECRET-4242"}, {file}));
    ASSERT_EQ(chmod(target.c_str(), 0600), 0);
    struct Case {
        std::string name;
        std::function<bool(const std::string&)> make;
        std::string reason;
    };
    // Each case is refused for one reason: a symbolic link, an owner of uid 65534, write
    // permission for others (0646) or group (0664), or a size over 1048576 bytes.
    const Case cases[] = {
        {"x.dat", [&](const std::string& path) { return symlink(target.c_str(), path.c_str()) == 0; },
         "It is a symbolic link"},
        {"foreign.dat", [&](const std::string&) { return QueueTask(Pending(), "foreign.dat", task, 0644, 65534); },
         "It belongs to another user (uid 65534)"},
        {"open.dat", [&](const std::string&) { return QueueTask(Pending(), "open.dat", task, 0646); },
         "It is writable by group or others"},
        {"group.dat", [&](const std::string&) { return QueueTask(Pending(), "group.dat", task, 0664); },
         "It is writable by group or others"},
        {"big.dat",
         [&](const std::string&) { return QueueTask(Pending(), "big.dat", task + std::string(2097152 - task.size(), '\n')); },
         "It is larger than 1048576 bytes (2097152 bytes)"},
    };
    // Cases are built first, but any task file is made only after this check, since giving one to
    // uid 65534 needs root.
    if (geteuid() != 0)
        GTEST_SKIP() << "giving a task file to another user needs root";

    SyncTestClient alpha;
    OpenAuthorised(alpha, kPending, kAlpha);
    for (const Case& c : cases)
        ASSERT_TRUE(c.make(Pending() + "/" + c.name)) << c.name;
    for (const Case& c : cases) {
        EXPECT_TRUE(Removed(c.name)) << c.name;
        EXPECT_NE(Log().find("  -  Queue task file is refused: " + Pending() + "/" + c.name + ". " + c.reason + "\n"),
                  std::string::npos)
            << c.name;
    }
    // Only the link in Pending is removed; its target stays, the marker is never logged, nothing
    // is fetched, and no offer comes within 12 s.
    EXPECT_TRUE(Exists(target));
    EXPECT_EQ(Log().find("SECRET-4242"), std::string::npos);
    EXPECT_EQ(Log().find("Files to send is fetched"), std::string::npos);
    ExpectNothingPending(alpha, 12000);

    // A folder that others may write to is not read, and said so once.
    ASSERT_EQ(chmod(Pending().c_str(), 0757), 0);
    ASSERT_TRUE(QueueTask(Pending(), "waits.dat", task));
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    EXPECT_TRUE(Exists(Pending() + "/waits.dat"));
    EXPECT_EQ(CountOf(Log(), "The queue task folder \"" + Pending() + "\" is not read. It is writable by group or others"),
              1u)
        << Log();
    ASSERT_EQ(chmod(Pending().c_str(), 0755), 0);
    EXPECT_TRUE(Removed("waits.dat"));
    ExpectTaskOffer(alpha, 1, 7, false);
}

namespace {

// An ordinary local user: its ids, and what it does in a child process of its own.
struct User {
    uid_t uid = 0;
    gid_t gid = 0;
    bool Run(const std::function<bool()>& action) const
    {
        // The action runs in a child as the user; true becomes exit status 0, and Run waits up to
        // 30 s for it.
        return RunAsUser(uid, gid, [&] { return action() ? 0 : 1; }, 30000) == 0;
    }
};

// Plain file-system steps, for the child processes of a User.
bool Make(const std::string& path, const std::string& content)
{
    // If open failed, close(-1) fails as well, so Make returns false either way.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const bool written = fd >= 0 && write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
    return close(fd) == 0 && written;
}

bool Append(const std::string& path, const std::string& content)
{
    const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    const bool written = fd >= 0 && write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
    return close(fd) == 0 && written;
}

// Puts a link to target in place of path in one step, as an attacker racing the service would.
bool LinkOver(const std::string& target, const std::string& path)
{
    const std::string temporary = path + ".swap";
    return symlink(target.c_str(), temporary.c_str()) == 0 && rename(temporary.c_str(), path.c_str()) == 0;
}

// A folder that belongs to the user, as a home folder does; removed with the object.
class UserFolder {
public:
    explicit UserFolder(const User& user)
    {
        // Owned by the user so the user's child processes can create files and folders inside it.
        EXPECT_EQ(chown(m_Dir.Path().c_str(), user.uid, user.gid), 0);
        EXPECT_EQ(chmod(m_Dir.Path().c_str(), 0755), 0);
    }
    std::string operator/(const std::string& relative) const { return m_Dir.File(relative); }

private:
    media_test::TempDir m_Dir;
};

} // namespace

TEST_F(PendingPush, LinksInAnOrdinaryUsersQueuedFolderAreNeitherFollowedNorSent)
{
    User user;
    if (!OrdinaryUser(user.uid, user.gid))
        GTEST_SKIP() << "making a local user needs root";
    const std::string secret = Source("root-secret.cfg", "ROOT-SECRET-0600");
    ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
    const std::string rootFolder = Data() + "/root-folder";
    Source("root-folder/inner.jpg", "ROOT-INNER");
    ASSERT_EQ(chmod(rootFolder.c_str(), 0700), 0);
    const UserFolder home(user);
    // Links to the root-only file and folder, a FIFO, and a chain of 20 folders each holding two
    // links to the next.
    ASSERT_TRUE(user.Run([&] {
        // Besides a.jpg: a link to the root-only file, one to the root-only folder, and a FIFO
        // named like a picture.
        bool made = mkdir((home / "Pictures").c_str(), 0755) == 0 && Make(home / "Pictures/a.jpg", "photo a") &&
                    symlink(secret.c_str(), (home / "Pictures/s.jpg").c_str()) == 0 &&
                    symlink(rootFolder.c_str(), (home / "Pictures/d").c_str()) == 0 &&
                    mkfifo((home / "Pictures/f.jpg").c_str(), 0644) == 0;
        for (int i = 0; i < 20 && made; ++i)
            made = mkdir((home / ("Pictures/c" + std::to_string(i))).c_str(), 0755) == 0;
        // Each c_i holds links x and y to c_(i+1); followed, they would give 2^19 ways into c19,
        // and p.jpg would come many times.
        for (int i = 0; i < 19 && made; ++i) {
            const std::string next = "../c" + std::to_string(i + 1);
            const std::string folder = home / ("Pictures/c" + std::to_string(i));
            made = symlink(next.c_str(), (folder + "/x").c_str()) == 0 && symlink(next.c_str(), (folder + "/y").c_str()) == 0;
        }
        return made && Make(home / "Pictures/c19/p.jpg", "end");
    }));
    // Only the regular files are expected: 7 + 3 = 10 bytes in two files, so no link and no FIFO
    // was taken.
    const std::map<std::string, std::string> sources = {{"Pictures/a.jpg", "photo a"}, {"Pictures/c19/p.jpg", "end"}};

    SyncTestClient alpha;
    OpenAuthorised(alpha, kPending, kAlpha);
    ASSERT_TRUE(QueueTask(Pending(), "home.dat", TaskText({kAlpha.mac}, {home / "Pictures"})));
    ExpectTaskOffer(alpha, 2, 10, true);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(Answer(alpha, kReplyCommand, 0));
    for (int i = 0; i < 2; ++i) {
        const std::string name = FileOffer(alpha, sources);
        ASSERT_EQ(sources.count(name), 1u);
        TakeFile(alpha, name, sources.at(name));
    }
    ExpectNothingPending(alpha, 3000);

    // A task path that is itself a link is refused with one line.
    for (const std::string link : {"Pictures/s.jpg", "Pictures/d"}) {
        SCOPED_TRACE(link);
        ASSERT_TRUE(QueueTask(Pending(), "link.dat", TaskText({kAlpha.mac}, {home / link})));
        ExpectNothingPending(alpha, 5000);
        EXPECT_EQ(CountOf(Log(), " Pending task refused. " + (home / link) + " is a symbolic link\n"), 1u) << Log();
    }
    // Nothing read from a root-only file or folder, all of which begin with "ROOT-", may reach the
    // log.
    EXPECT_EQ(Log().find("ROOT-"), std::string::npos);
}

TEST_F(PendingPush, AFileSwappedAfterItWasOfferedIsNotWhatTheDeviceGets)
{
    User user;
    if (!OrdinaryUser(user.uid, user.gid))
        GTEST_SKIP() << "making a local user needs root";
    const std::string secret = Source("root-secret-2.cfg", "ROOT-SECRET-0600");
    ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
    const std::string rootFolder = Data() + "/root-folder-2";
    Source("root-folder-2/x.jpg", "ROOT-X");
    Source("root-folder-2/y.jpg", "ROOT-Y");
    ASSERT_EQ(chmod(rootFolder.c_str(), 0700), 0);
    // Done as the user to both listed files once the first of them has been offered. The first
    // is sent as it was when offered; the second, offered later, is skipped or offered anew, as
    // it is then (changed is its content then, empty when it is skipped).
    struct Case {
        std::string name;
        std::function<bool(const std::string& sub)> change;
        std::function<std::string(const std::string& content)> changed;
    };
    // Without O_TRUNC, pwrite at offset 0 keeps the size: "photo y" becomes "PHOTO y".
    const auto rewrite = [](const std::string& path, const std::string& content) {
        const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
        const bool written = fd >= 0 && pwrite(fd, content.data(), content.size(), 0) == static_cast<ssize_t>(content.size());
        return close(fd) == 0 && written;
    };
    const Case cases[] = {
        {"a link to the root-only file put in their place",
         [&](const std::string& sub) { return LinkOver(secret, sub + "/x.jpg") && LinkOver(secret, sub + "/y.jpg"); },
         nullptr},
        {"their folder swapped for a link to a root-only folder",
         [&](const std::string& sub) {
             return rename(sub.c_str(), (sub + ".old").c_str()) == 0 && symlink(rootFolder.c_str(), sub.c_str()) == 0;
         },
         nullptr},
        {"grown", [](const std::string& sub) { return Append(sub + "/x.jpg", "+more") && Append(sub + "/y.jpg", "+more"); },
         [](const std::string& content) { return content + "+more"; }},
        {"rewritten at the same size",
         [&](const std::string& sub) { return rewrite(sub + "/x.jpg", "PHOTO") && rewrite(sub + "/y.jpg", "PHOTO"); },
         [](const std::string& content) { return "PHOTO" + content.substr(5); }},
    };
    SyncTestClient alpha;
    OpenAuthorised(alpha, kPending, kAlpha);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder per case, so renames and links left by one case cannot touch the next.
        const UserFolder home(user);
        const std::string sub = home / "Pics/sub";
        ASSERT_TRUE(user.Run([&] {
            return mkdir((home / "Pics").c_str(), 0755) == 0 && mkdir(sub.c_str(), 0755) == 0 &&
                   Make(sub + "/x.jpg", "photo x") && Make(sub + "/y.jpg", "photo y");
        }));
        std::map<std::string, std::string> sources = {{"Pics/sub/x.jpg", "photo x"}, {"Pics/sub/y.jpg", "photo y"}};
        ASSERT_TRUE(QueueTask(Pending(), "swap.dat", TaskText({kAlpha.mac}, {home / "Pics"})));
        ExpectTaskOffer(alpha, 2, 14, true);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(Answer(alpha, kReplyCommand, 0));
        const std::string first = FileOffer(alpha, sources);
        ASSERT_EQ(sources.count(first), 1u);
        ASSERT_TRUE(user.Run([&] { return c.change(sub); }));
        // The first file must arrive as it was when offered, so TakeFile compares it with the
        // unchanged source.
        TakeFile(alpha, first, sources.at(first));
        ASSERT_FALSE(HasFatalFailure());
        // Which file comes first is not fixed; the second is whichever was not offered first.
        const std::string second = first == "Pics/sub/x.jpg" ? "Pics/sub/y.jpg" : "Pics/sub/x.jpg";
        if (!c.changed) {
            ExpectNothingPending(alpha, 5000);
            EXPECT_NE(Log().find(" Pending file skipped. "), std::string::npos);
        } else {
            // The second is offered as it is now, e.g. "photo y+more" when grown; after the link
            // cases it is skipped and logged.
            sources[second] = c.changed(sources[second]);
            ASSERT_EQ(FileOffer(alpha, sources), second);
            TakeFile(alpha, second, sources.at(second));
            ExpectNothingPending(alpha, 3000);
        }
    }
    EXPECT_EQ(Log().find("ROOT-"), std::string::npos);
}

TEST_F(PendingPush, TaskPathsAreMadeNormalAndOddLinesAreRefused)
{
    const std::string secret = Source("odd-secret.cfg", "ROOT-SECRET-ODD");
    Source("Odd/a.jpg", "a");
    Source("Odd/sub/b.jpg", "bb");
    const std::map<std::string, std::string> folder = {{"Odd/a.jpg", "a"}, {"Odd/sub/b.jpg", "bb"}};
    struct Case {
        std::vector<std::string> paths;
        std::map<std::string, std::string> offered;
        std::vector<std::string> refusals;
    };
    // Paths with "..", "." and a doubled slash resolve inside Odd; the last case mixes relative
    // paths and an embedded NUL with one valid path.
    const Case cases[] = {
        {{Data() + "/Odd/sub/.."}, folder, {}},
        {{Data() + "/Odd/."}, folder, {}},
        {{Data() + "//Odd/sub/../sub/./b.jpg"}, {{"b.jpg", "bb"}}, {}},
        {{"Odd/a.jpg", "./Odd/a.jpg", secret + std::string(1, '\0') + "/Odd/a.jpg", Data() + "/Odd/sub/b.jpg"},
         {{"b.jpg", "bb"}},
         {"Odd/a.jpg. It is not an absolute path", "./Odd/a.jpg. It is not an absolute path",
          secret + "\\x00/Odd/a.jpg. It holds a NUL character"}},
    };
    SyncTestClient alpha;
    OpenAuthorised(alpha, kPending, kAlpha);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.paths[0]);
        ASSERT_TRUE(QueueTask(Pending(), "odd.dat", TaskText({kAlpha.mac}, c.paths)));
        unsigned long long size = 0;
        for (const auto& file : c.offered)
            size += file.second.size();
        // Here every case offering more than one file names a folder, so hasFolder follows the
        // file count.
        ExpectTaskOffer(alpha, static_cast<int>(c.offered.size()), size, c.offered.size() > 1);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(Answer(alpha, kReplyCommand, 0));
        for (std::size_t i = 0; i < c.offered.size(); ++i) {
            const std::string name = FileOffer(alpha, c.offered);
            ASSERT_EQ(c.offered.count(name), 1u);
            EXPECT_NE(name.substr(0, 2), "./");
            EXPECT_NE(name.substr(0, 3), "../");
            TakeFile(alpha, name, c.offered.at(name));
        }
        ExpectNothingPending(alpha, 3000);
        for (const std::string& refusal : c.refusals)
            EXPECT_EQ(CountOf(Log(), "  -  Queue task line is refused: " + refusal + "\n"), 1u) << Log();
    }
    EXPECT_EQ(Log().find("ROOT-"), std::string::npos);
}

TEST_F(PendingPush, ATaskOfMoreThanAHundredThousandFilesIsRefused)
{
    const std::string many = Data() + "/Many";
    boost::filesystem::create_directories(many + "/sub");
    // i runs from 0 to 100000, making 100001 empty files, one over the limit: odd ones go into
    // sub, even ones beside it.
    for (int i = 0; i <= 100000; ++i) {
        const int fd = open((many + (i % 2 ? "/sub/" : "/") + std::to_string(i)).c_str(),
                            O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        close(fd);
    }
    SyncTestClient alpha;
    OpenAuthorised(alpha, kPending, kAlpha);
    ASSERT_TRUE(QueueTask(Pending(), "many.dat", TaskText({kAlpha.mac}, {many})));
    // Too many files refuses the task before any offer: only nothing pending follows, with one log
    // line.
    ExpectNothingPending(alpha, 15000);
    EXPECT_EQ(CountOf(Log(), " Pending task refused. The task holds more than 100000 files\n"), 1u) << Log();
    // Removed here, since the service's data folder serves the whole suite.
    boost::filesystem::remove_all(many);
}

TEST_F(PendingPush, SpecialFilesNamedAsTaskFilesAreLoggedOnceAndSkipped)
{
    const std::string fifo = Pending() + "/fifo.dat";
    const std::string folder = Pending() + "/folder.dat";
    const std::string socketPath = Pending() + "/socket.dat";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    // A bound Unix socket makes a socket file named like a task file, beside the FIFO and the
    // folder.
    const int sock = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    // sun_path has a fixed size, so the path must fit with its terminating NUL before it is
    // copied.
    ASSERT_LT(socketPath.size(), sizeof(address.sun_path));
    std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", socketPath.c_str());
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);

    SyncTestClient alpha;
    OpenAuthorised(alpha, kPending, kAlpha);
    ASSERT_TRUE(QueueTask(Pending(), "after.dat", TaskText({kAlpha.mac}, {Source("after.jpg", "after")})));
    // A valid task queued after the special files is still offered (5 bytes, "after"), so they do
    // not hold up reading.
    ExpectTaskOffer(alpha, 1, 5, false);
    // The wait lets the service go over the folder again, and each special file is still logged
    // only once and left in place.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    for (const std::string& path : {fifo, folder, socketPath}) {
        EXPECT_EQ(CountOf(Log(), "  -  Queue task file is skipped: " + path + ". It is not a regular file\n"), 1u)
            << Log();
        EXPECT_TRUE(Exists(path)) << path;
    }
    // The special files are removed by hand, because the service leaves files it skips in the
    // Pending folder.
    close(sock);
    unlink(fifo.c_str());
    unlink(socketPath.c_str());
    rmdir(folder.c_str());
}
