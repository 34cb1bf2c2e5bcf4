/*
 * Checks a staged install and a built Debian package of the service: files, modes, unit settings,
 * logrotate rules and package metadata, and that the installed copy really runs. StagedInstall
 * runs cmake --install once per suite into a DESTDIR stage, and its tests read or start files from
 * that stage. DebianPackage builds a fresh .deb with cpack for each test and inspects it with
 * dpkg-deb, lintian and readelf. ScratchRoot installs that package with dpkg into a private root.
 * The helpers fork the service or its launcher, poll its log and /proc, and kill whatever a test
 * leaves running.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <boost/filesystem.hpp>

#include "common/ChildProcess.h"
#include "common/ProcessTable.h"
#include "common/ServiceProcess.h"
#include "common/SyncTestClient.h"
#include "media/thumbnails/ThumbnailMaker.h"
#include "media/thumbnails/ThumbnailWorkers.h"
#include "server/support/BrowseWire.h"

namespace fs = boost::filesystem;
using testing_support::FreeLoopbackPort;
using testing_support::WaitForChild;
using testing_support::ReadWholeFile;

namespace {

// Install prefix passed to cmake; staged paths are s_stage followed by these absolute paths, so
// the stage mirrors the real layout.
const std::string kPrefix = "/usr/local";
const std::string kServiceDir = kPrefix + "/" KORVEL_SERVICE_DIR;
const std::string kUnit = kPrefix + "/" KORVEL_UNIT_DIR "/korvelsync.service";
const std::string kLogrotate = "/etc/logrotate.d/korvelsync";
const std::string kLogName = "KRZadivUzedSvc.log";

// True once the log holds line, within 10 s.
bool LogShows(const std::string& log, const std::string& line)
{
    // Polls every 20 ms, up to 500 reads in all, and then checks once more so a line written
    // during the last sleep is still seen.
    for (int waited = 0; waited < 10000; waited += 20) {
        if (ReadWholeFile(log).find(line) != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return ReadWholeFile(log).find(line) != std::string::npos;
}

// Runs a shell command; its exit status and what it wrote to standard output.
std::pair<int, std::string> Shell(const std::string& command)
{
    // Only standard output is captured; callers append 2>&1 to the command when they also want
    // error text in the failure message.
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return {-1, output};
    std::array<char, 4096> buffer;
    size_t got = 0;
    while ((got = fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        output.append(buffer.data(), got);
    const int status = pclose(pipe);
    // A command ended by a signal reports -1, the same as a failed popen, so callers comparing
    // with 0 treat both as failure.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

// The value of the first "key=" line of a unit file.
std::string UnitValue(const std::string& unit, const std::string& key)
{
    // Only lines that start with "key=" match, so indented or commented keys are not found; a
    // missing key gives "", which every caller's expectation rejects.
    std::istringstream lines(unit);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(key + "=", 0) == 0)
            return line.substr(key.size() + 1);
    return "";
}

// Splits on any whitespace with no quoting, used both for command lines and for listings such as
// dpkg-deb output.
std::vector<std::string> Words(const std::string& text)
{
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string word; in >> word;)
        words.push_back(word);
    return words;
}

// A command line of the unit run as systemd runs it: in a session of its own, with stage put in
// front of its program's installed path; the exit status, or -1 when it outlives the limit.
int RunAsUnit(const std::string& stage, const std::string& commandLine, const std::string& prefix, int timeoutMs)
{
    // An empty command line has no program to run and counts like a timeout.
    std::vector<std::string> words = Words(commandLine);
    if (words.empty())
        return -1;
    // Example: stage "/tmp/korvel-install-X/stage" and program "/usr/local/<service
    // dir>/korvelsync-launch" give the staged launcher; an empty stage leaves the path unchanged.
    words[0] = stage + words[0];
    const pid_t child = fork();
    if (child == 0) {
        // The child leads a new session, as systemd starts units, so whatever the launcher forks
        // is detached from the test's session and terminal.
        setsid();
        setenv("KORVELSYNC_PREFIX", prefix.c_str(), 1);
        std::vector<char*> argv;
        for (std::string& word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        // execv does no PATH search, so the first word must be a full path; if exec fails the
        // child exits 127, which the caller sees as an exit status.
        execv(argv[0], argv.data());
        _exit(127);
    }
    // Polls without blocking every 20 ms; for example, 40000 ms allows up to 2000 checks before
    // the child is killed.
    for (int waited = 0; waited < timeoutMs; waited += 20) {
        int status = 0;
        if (waitpid(child, &status, WNOHANG) == child)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Kills and reaps a child that overruns, so no zombie outlives the call and -1 marks the
    // timeout.
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    return -1;
}

// Ends a started service that the test did not stop itself.
struct StartedService {
    // Tests set this to -1 once they have reaped the process themselves, so the destructor never
    // signals a pid that may have been reused.
    pid_t pid = -1;
    ~StartedService()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
};

// The signals a process ignores, from /proc/<pid>/status.
unsigned long long IgnoredSignals(pid_t pid)
{
    // SigIgn is a hex mask in which signal n is bit n-1; for example, SIGINT (2) is bit 1, value
    // 0x2.
    std::istringstream lines(ReadWholeFile("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("SigIgn:", 0) == 0)
            return std::stoull(line.substr(7), nullptr, 16);
    // When the line is missing every bit is set, so any expectation that a signal is not ignored
    // fails rather than passes.
    return ~0ull;
}

// The executable run directly under prefix, as the test's own child.
pid_t StartUnder(const std::string& binary, const std::string& prefix)
{
    // No setsid here, unlike RunAsUnit: the service stays a direct child, so the test can reap it
    // and the caller's StartedService kills it.
    const pid_t pid = fork();
    if (pid == 0) {
        setenv("KORVELSYNC_PREFIX", prefix.c_str(), 1);
        execl(binary.c_str(), binary.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

// A prefix for the service below root, with a configuration on free ports.
std::string MakePrefix(const std::string& root, const std::string& name, int port,
                       const std::vector<testing_support::TestDevice>& devices = {})
{
    // Builds the config, run and storage folders the service expects under its prefix; the storage
    // folder already exists, so a first start does not have to create it.
    const std::string prefix = root + "/" + name;
    fs::create_directories(prefix + "/etc/korvelsync");
    fs::create_directories(prefix + "/run");
    fs::create_directories(prefix + "/media/KORVELSyncStorage");
    // The config gets the given port and a second free loopback port taken here.
    std::ofstream(prefix + "/etc/korvelsync/config.cfg")
        << testing_support::SyncServiceConfig(port, FreeLoopbackPort(), devices);
    return prefix;
}

// lstat reports a link as a link, not its target; a missing path gives 0, which never equals an
// expected file type and mode.
mode_t ModeOf(const fs::path& path)
{
    struct stat st = {};
    return lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

// One staged install of this build, shared by the suite.
class StagedInstall : public ::testing::Test {
protected:
    // Runs once for the whole suite; each test shares the same stage and must not rely on changes
    // made by another.
    static void SetUpTestSuite()
    {
        // mkdtemp fills in the Xs in place, so the pattern has to be a writable array, not a
        // literal.
        char pattern[] = "/tmp/korvel-install-XXXXXX";
        s_root = mkdtemp(pattern);
        s_stage = s_root + "/stage";
        // DESTDIR places every installed path under the stage while the files still carry
        // /usr/local as their prefix.
        s_install = Shell("DESTDIR='" + s_stage + "' '" KORVEL_CMAKE "' --install '" KORVEL_BUILD_DIR "' --prefix '" +
                          kPrefix + "' 2>&1");
    }
    static void TearDownTestSuite() { fs::remove_all(s_root); }

    // Each test stops at once with the install's own output when the one shared install failed.
    void SetUp() override { ASSERT_EQ(s_install.first, 0) << s_install.second; }

    static std::string s_root;
    static std::string s_stage;
    static std::pair<int, std::string> s_install;
};

std::string StagedInstall::s_root;
std::string StagedInstall::s_stage;
std::pair<int, std::string> StagedInstall::s_install;

TEST_F(StagedInstall, PutsTheServiceItsConfigurationFolderAndUnitInPlaceWithTheirModes)
{
    struct Entry {
        std::string path;
        mode_t mode;
    };
    // Each expected value holds both the file type and the permission bits, because ModeOf returns
    // the whole st_mode.
    const Entry entries[] = {
        {"/etc/korvelsync", S_IFDIR | 0700},
        {kServiceDir, S_IFDIR | 0755},
        {kServiceDir + "/korvelsyncd", S_IFREG | 0755},
        {kServiceDir + "/korvelsync-launch", S_IFREG | 0755},
        {kServiceDir + "/" + kThumbnailModuleFile, S_IFREG | 0644},
        {kServiceDir + "/" + kThumbnailWorkerFile, S_IFREG | 0755},
        {kServiceDir + "/www", S_IFDIR | 0755},
        {kServiceDir + "/www/index.html", S_IFREG | 0644},
        {kUnit, S_IFREG | 0644},
        {kLogrotate, S_IFREG | 0644},
    };
    // std::oct makes the failure message print modes in octal, such as 40700.
    for (const Entry& entry : entries)
        EXPECT_EQ(ModeOf(s_stage + entry.path), entry.mode) << std::oct << entry.path;

    // Nothing the install writes can be changed by anyone but its owner.
    for (fs::recursive_directory_iterator it(s_stage), end; it != end; ++it) {
        // Mask 022 picks the group and other write bits; for example, 0775 & 022 is 020 and fails.
        EXPECT_EQ(ModeOf(it->path()) & 022, 0u) << it->path();
    }
    // The install ships the configuration folder empty; the configuration is written later, by the
    // tests or an administrator.
    EXPECT_TRUE(fs::is_empty(s_stage + "/etc/korvelsync"));
}

TEST_F(StagedInstall, HoldsWhatSitsBesideTheBuiltServiceAndTheFirstRunMarker)
{
    // Compares against the build tree: every regular file with any execute bit beside the built
    // service must also be installed.
    const fs::path built = KORVEL_BIN_DIR;
    const fs::path installed = s_stage + kServiceDir;
    // The programs and modules beside the built executable, and every file of its www/.
    for (fs::directory_iterator it(built), end; it != end; ++it) {
        if (!fs::is_regular_file(it->path()) || !(ModeOf(it->path()) & 0111))
            continue;
        EXPECT_TRUE(fs::exists(installed / it->path().filename())) << it->path();
    }
    for (fs::recursive_directory_iterator it(built / "www"), end; it != end; ++it) {
        const fs::path relative = fs::relative(it->path(), built);
        // The first-run marker is skipped in the copy check; the install has to provide it whether
        // or not the build tree holds it.
        if (!fs::is_regular_file(it->path()) || relative == "www/fr.dat")
            continue;
        EXPECT_EQ(ReadWholeFile((installed / relative).string()), ReadWholeFile(it->path().string())) << relative;
    }
    // No configuration yet: the first start creates the storage folder.
    EXPECT_TRUE(fs::exists(installed / "www/fr.dat"));
}

// Runs the unit's own ExecStart and ExecStop lines from the staged files, as systemd would, rather
// than starting the daemon directly.
TEST_F(StagedInstall, UnitStartsASessionLeaderWithItsPidFileAndStopsIt)
{
    const std::string unit = ReadWholeFile(s_stage + kUnit);
    EXPECT_EQ(UnitValue(unit, "Type"), "forking");
    EXPECT_EQ(UnitValue(unit, "PIDFile"), "/run/korvelsync.pid");
    const std::string start = UnitValue(unit, "ExecStart");
    const std::string stop = UnitValue(unit, "ExecStop");
    // ExecStart must name the launcher, not the daemon itself; Type=forking expects the launcher
    // to exit once the service runs.
    ASSERT_EQ(Words(start).at(0), kServiceDir + "/korvelsync-launch") << unit;
    ASSERT_FALSE(stop.empty()) << unit;

    const std::string prefix = s_root + "/prefix";
    fs::create_directories(prefix + "/etc/korvelsync");
    fs::create_directories(prefix + "/run");
    fs::create_directories(prefix + "/media");
    std::ofstream(prefix + "/etc/korvelsync/config.cfg")
        << testing_support::SyncServiceConfig(FreeLoopbackPort(), FreeLoopbackPort(), {});
    // The service, orphaned when the launcher ends, comes back to this process to be collected.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);

    // The stage is put in front of the launcher path and the prefix is given in the environment,
    // so it starts the staged service.
    ASSERT_EQ(RunAsUnit(s_stage, start, prefix, 40000), 0);
    const std::string pidText = ReadWholeFile(prefix + "/run/korvelsync.pid");
    StartedService service;
    // atoi gives 0 for an empty or unreadable pid file, which the next check rejects along with 1.
    service.pid = static_cast<pid_t>(std::atoi(pidText.c_str()));
    const pid_t pid = service.pid;
    ASSERT_GT(pid, 1) << pidText;
    // A process whose session id equals its pid leads its own session.
    EXPECT_EQ(getsid(pid), pid);
    // The service ignores its own set of signals; SIGINT and SIGQUIT keep their default.
    EXPECT_EQ(IgnoredSignals(pid) & ((1ull << (SIGINT - 1)) | (1ull << (SIGQUIT - 1))), 0u);
    // The exe link has to point at the staged daemon, so the launcher ran the installed program
    // and not a copy found elsewhere.
    EXPECT_EQ(fs::read_symlink("/proc/" + pidText + "/exe"), s_stage + kServiceDir + "/korvelsyncd");
    const std::string log = s_stage + kServiceDir + "/KRZadivUzedSvc.log";
    EXPECT_TRUE(LogShows(log, "Listener thread is initiated successfully.")) << ReadWholeFile(log);
    // The first start creates the storage folder and then removes the first-run marker.
    EXPECT_TRUE(fs::is_directory(prefix + "/media/KORVELSyncStorage"));
    EXPECT_FALSE(fs::exists(s_stage + kServiceDir + "/www/fr.dat"));

    // The stop line must end the service. It is a child of this process by way of the subreaper,
    // so WaitForChild can collect its status.
    EXPECT_EQ(RunAsUnit(s_stage, stop, prefix, 20000), 0);
    const int status = WaitForChild(pid, 10000);
    // Cleared before the assertions, so a failed check does not make the destructor kill a pid
    // that has already been reaped.
    service.pid = -1;
    ASSERT_NE(status, -1) << "the service still ran 10 s after the stop";
    // The stop has to deliver SIGTERM and the service must die from it, not exit on its own or be
    // killed harder.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    // A stop with nothing running succeeds and ends nothing.
    EXPECT_EQ(RunAsUnit(s_stage, stop, prefix, 20000), 0);
}

TEST_F(StagedInstall, UnitSandboxesTheServiceAndLeavesItSetuidAndSetgid)
{
    const std::string unitFile = s_stage + kUnit;
    const std::string unit = ReadWholeFile(unitFile);
    // Each key is matched exactly, by its first occurrence in the unit.
    const std::pair<std::string, std::string> options[] = {
        {"NoNewPrivileges", "yes"},       {"PrivateTmp", "yes"},
        {"ProtectHome", "read-only"},     {"ProtectKernelTunables", "yes"},
        {"ProtectControlGroups", "yes"},  {"RestrictSUIDSGID", "yes"},
        {"SystemCallFilter", "@system-service"},
    };
    for (const auto& option : options)
        EXPECT_EQ(UnitValue(unit, option.first), option.second) << option.first << "\n" << unit;
    // A worker that gives up root keeps the calls and capabilities for it.
    const std::vector<std::string> capabilities = Words(UnitValue(unit, "CapabilityBoundingSet"));
    for (const char* capability : {"CAP_SETUID", "CAP_SETGID"})
        EXPECT_NE(std::find(capabilities.begin(), capabilities.end(), capability), capabilities.end()) << capability;
    // The @setuid group must be part of @system-service, so the filter keeps the calls a worker
    // uses to drop root; the match relies on systemd-analyze printing each group indented by four
    // spaces.
    EXPECT_NE(Shell("systemd-analyze syscall-filter @system-service").second.find("\n    @setuid\n"), std::string::npos);

    // systemd's own review of the unit file, offline where systemd does not run this system.
    const auto review = Shell("systemd-analyze security --offline=yes --threshold=31 '" + unitFile + "' 2>&1");
    // A non-zero exit means systemd-analyze judged the unit's exposure above the threshold or
    // could not read the unit; its full output is printed.
    EXPECT_EQ(review.first, 0) << review.second;
}

TEST_F(StagedInstall, UnitStartsAFailedServiceAgainSoonAndNamesTheInstalledReadme)
{
    const std::string unit = ReadWholeFile(s_stage + kUnit);
    EXPECT_EQ(UnitValue(unit, "Restart"), "on-failure") << unit;
    // atoi turns a missing or non-numeric RestartSec into 0, which fails the range check below.
    const int delay = std::atoi(UnitValue(unit, "RestartSec").c_str());
    EXPECT_TRUE(delay >= 1 && delay <= 5) << unit;
    const std::string readme = kPrefix + "/share/doc/korvelsync/README.md";
    EXPECT_EQ(UnitValue(unit, "Documentation"), "file:" + readme);
    // The installed README has to be byte for byte the source tree's copy.
    EXPECT_EQ(ReadWholeFile(s_stage + readme), ReadWholeFile(KORVEL_SOURCE_DIR "/README.md"));
    EXPECT_EQ(ModeOf(s_stage + readme), S_IFREG | 0644);
}

TEST_F(StagedInstall, LogrotateMovesTheLogAwayAndTheServiceWritesOnInANewOne)
{
    const int port = FreeLoopbackPort();
    const std::string prefix = MakePrefix(s_root, "logrotate", port);
    StartedService service;
    // Started directly so that the log is written beside the staged daemon, where the logrotate
    // rules are aimed.
    service.pid = StartUnder(s_stage + kServiceDir + "/korvelsyncd", prefix);
    ASSERT_GT(service.pid, 0);
    const std::string log = s_stage + kServiceDir + "/" + kLogName;
    // Waiting for this line ensures the log exists and has content before it is rotated.
    ASSERT_TRUE(LogShows(log, "UDP Thread is waiting for packets...")) << ReadWholeFile(log);

    // The installed file, with the log's installed path moved into the stage.
    std::string rules = ReadWholeFile(s_stage + kLogrotate);
    const std::string installedLog = kServiceDir + "/" + kLogName;
    // The rules must open a block for the installed log path; only that first occurrence is
    // rewritten to the staged path.
    ASSERT_NE(rules.find(installedLog + " {"), std::string::npos) << rules;
    rules.replace(rules.find(installedLog), installedLog.size(), log);
    const std::string config = s_root + "/logrotate.conf";
    std::ofstream(config) << rules;
    // --force rotates whatever the size or age, and a private state file keeps the system's
    // logrotate state untouched.
    const auto rotated = Shell("logrotate --force --state '" + s_root + "/logrotate.state' '" + config + "' 2>&1");
    ASSERT_EQ(rotated.first, 0) << rotated.second;
    // The lines written before rotation must have moved to the .1 file.
    EXPECT_NE(ReadWholeFile(log + ".1").find("UDP Thread is waiting for packets..."), std::string::npos);

    testing_support::WireMessage answer;
    // A discovery exchange makes the service log a new UDP line after the rotation.
    ASSERT_TRUE(testing_support::Discover(port, answer, 5000));
    EXPECT_TRUE(LogShows(log, "UDP_conn")) << ReadWholeFile(log);
    // The new line has to reach the fresh log, not the rotated file, so the service no longer
    // writes to the moved one.
    EXPECT_EQ(ReadWholeFile(log + ".1").find("UDP_conn"), std::string::npos);
}

TEST_F(StagedInstall, LogrotateTurnsALogPastItsSizeBoundBeforeItsWeekIsOut)
{
    struct Case {
        off_t size;
        bool turned;
    };
    // 1 << 20 is 1 MiB and 33 << 20 is 33 MiB; the installed size bound has to fall between them
    // for both cases to hold.
    const Case cases[] = {{1 << 20, false}, {33 << 20, true}};
    for (const Case& c : cases) {
        const std::string folder = s_root + "/maxsize" + std::to_string(c.size);
        fs::create_directories(folder);
        const std::string log = folder + "/" + kLogName;
        std::ofstream(log) << "a line\n";
        // truncate grows the file to the full size by padding it, so no data has to be written.
        ASSERT_EQ(truncate(log.c_str(), c.size), 0);
        std::string rules = ReadWholeFile(s_stage + kLogrotate);
        const std::string installedLog = kServiceDir + "/" + kLogName;
        ASSERT_NE(rules.find(installedLog + " {"), std::string::npos) << rules;
        rules.replace(rules.find(installedLog), installedLog.size(), log);
        std::ofstream(folder + "/logrotate.conf") << rules;
        // Turned an hour ago: its week is not out.
        char turned[32];
        // The state records a rotation one hour ago, so a weekly schedule alone would not rotate;
        // only the size bound can.
        const time_t hourAgo = time(nullptr) - 3600;
        struct tm local;
        localtime_r(&hourAgo, &local);
        strftime(turned, sizeof(turned), "%Y-%m-%d-%H:%M:%S", &local);
        // logrotate's state format: a version header, then the quoted path and the time of its
        // last rotation.
        std::ofstream(folder + "/logrotate.state") << "logrotate state -- version 2\n\"" << log << "\" " << turned << "\n";

        // Without --force, logrotate decides from the rules and the state file alone.
        const auto rotated =
            Shell("logrotate --state '" + folder + "/logrotate.state' '" + folder + "/logrotate.conf' 2>&1");
        ASSERT_EQ(rotated.first, 0) << rotated.second;
        // 1 MiB must stay in place and 33 MiB must be rotated.
        EXPECT_EQ(fs::exists(log + ".1"), c.turned) << c.size;
    }
}

TEST_F(StagedInstall, TheInstalledServiceMakesThumbnailsWithTheModuleBesideIt)
{
    const testing_support::TestDevice viewer{"Viewer", "02:00:00:00:06:01", 1};
    const int port = FreeLoopbackPort();
    const std::string prefix = MakePrefix(s_root, "thumbnails", port, {viewer});
    const std::string storage = prefix + "/media/KORVELSyncStorage";

    // The log beside the staged service holds the lines of the tests before.
    const std::string log = s_stage + kServiceDir + "/KRZadivUzedSvc.log";
    // Without the removal, LogShows could match a line from an earlier service and return before
    // this one is ready.
    fs::remove(log);
    StartedService service;
    service.pid = StartUnder(s_stage + kServiceDir + "/korvelsyncd", prefix);
    ASSERT_GT(service.pid, 0);
    ASSERT_TRUE(LogShows(log, "UDP Thread is waiting for packets...")) << ReadWholeFile(log);

    testing_support::SyncTestClient client;
    // The client has to be authorised for the viewer device configured in the prefix before it can
    // fetch files.
    ASSERT_TRUE(client.OpenAuthorised(port, 0, viewer));
    // The image goes in the viewer's Photo folder under storage, where the file request below
    // finds it by name.
    browse_test::WriteImage(storage + "/" + viewer.name + "/Photo/p.jpg", 640, 480, 1709288430);
    std::string bytes;
    ASSERT_TRUE(browse_test::FetchFile(client, browse_test::FileRequestBody(viewer.mac, "p.jpg", 1, 0, 0), bytes))
        << ReadWholeFile(log);
    // A 640x480 image has to come back as a 200x200 thumbnail, so the worker really made it.
    EXPECT_EQ(browse_test::DecodedSize(bytes), cv::Size(200, 200));
    // Exactly one worker process, found by its file name, must run under the service.
    const std::vector<pid_t> workers = testing_support::ChildProcesses(service.pid, kThumbnailWorkerFile);
    ASSERT_EQ(workers.size(), 1u);
    const std::string maps = ReadWholeFile("/proc/" + std::to_string(workers[0]) + "/maps");
    // The worker's memory map must show the module from the staged service folder, proving it
    // loads the copy installed beside it.
    EXPECT_NE(maps.find(s_stage + kServiceDir + "/" + kThumbnailModuleFile), std::string::npos) << maps;
}

// The Debian package of this build and what dpkg-deb lists in it.
class DebianPackage : public ::testing::Test {
protected:
    // Builds a new package for every test, so tests cannot affect each other's files, at the cost
    // of one cpack run each.
    void SetUp() override
    {
        char pattern[] = "/tmp/korvel-package-XXXXXX";
        m_root = mkdtemp(pattern);
        const auto made = Shell("'" KORVEL_CPACK "' -G DEB --config '" KORVEL_BUILD_DIR "/CPackConfig.cmake' -B '" +
                                m_root + "' 2>&1");
        ASSERT_EQ(made.first, 0) << made.second;
        // The glob expands in the shell; the first word of the listing is the full path of the
        // built .deb.
        const auto found = Shell("ls '" + m_root + "'/*.deb");
        ASSERT_EQ(found.first, 0);
        m_package = Words(found.second).at(0);
    }
    // Removes the package and anything a test unpacked beside it.
    void TearDown() override { fs::remove_all(m_root); }

    std::string m_root;
    std::string m_package;
};

TEST_F(DebianPackage, ListsTheInstallBelowUsrAndDependsOnRuntimePackagesOnly)
{
    const auto listed = Shell("dpkg-deb -c '" + m_package + "'");
    ASSERT_EQ(listed.first, 0);
    // Mode and owner of each entry, and its path.
    std::map<std::string, std::string> entries;
    std::istringstream lines(listed.second);
    // dpkg-deb -c prints permissions, owner/group, size, date, time and path; lines with fewer
    // than six words are skipped.
    for (std::string line; std::getline(lines, line);) {
        const std::vector<std::string> words = Words(line);
        if (words.size() >= 6)
            entries[words.back()] = words[0] + " " + words[1];
    }
    // The package installs under /usr rather than the /usr/local of the staged install.
    const std::string serviceDir = "./usr/" KORVEL_SERVICE_DIR;
    const std::pair<std::string, std::string> expected[] = {
        {"./etc/korvelsync/", "drwx------ root/root"},
        {serviceDir + "/korvelsyncd", "-rwxr-xr-x root/root"},
        {serviceDir + "/korvelsync-launch", "-rwxr-xr-x root/root"},
        {serviceDir + "/" + kThumbnailModuleFile, "-rw-r--r-- root/root"},
        {serviceDir + "/" + kThumbnailWorkerFile, "-rwxr-xr-x root/root"},
        {serviceDir + "/www/index.html", "-rw-r--r-- root/root"},
        {"./usr/" KORVEL_UNIT_DIR "/korvelsync.service", "-rw-r--r-- root/root"},
        {"." + kLogrotate, "-rw-r--r-- root/root"},
        {"./usr/share/doc/korvelsync/copyright", "-rw-r--r-- root/root"},
        {"./usr/share/doc/korvelsync/changelog.gz", "-rw-r--r-- root/root"},
    };
    // operator[] gives an empty string for a path missing from the listing, so a missing entry
    // fails with the whole listing printed.
    for (const auto& entry : expected) {
        EXPECT_EQ(entries[entry.first], entry.second) << entry.first << "\n" << listed.second;
    }
    // The package's own first install leaves the marker; the payload never carries it.
    EXPECT_EQ(entries.count(serviceDir + "/www/fr.dat"), 0u);

    // Reads the unit straight from the package's data archive, without unpacking it, to check its
    // paths use the package prefix.
    const auto unit = Shell("dpkg-deb --fsys-tarfile '" + m_package + "' | tar -xO ./usr/" KORVEL_UNIT_DIR
                            "/korvelsync.service");
    EXPECT_EQ(Words(UnitValue(unit.second, "ExecStart")).at(0), "/usr/" KORVEL_SERVICE_DIR "/korvelsync-launch");

    const auto depends = Shell("dpkg-deb -f '" + m_package + "' Depends");
    ASSERT_EQ(depends.first, 0);
    // Plain substring checks on the Depends field; version constraints around the names do not
    // matter.
    for (const char* package : {"libc6", "libssl3", "libboost-filesystem1.74.0", "libopencv-core406"}) {
        EXPECT_NE(depends.second.find(package), std::string::npos) << package << " in " << depends.second;
    }
    // No development package and no civetweb package may be required at run time.
    for (const char* absent : {"-dev", "civetweb"}) {
        EXPECT_EQ(depends.second.find(absent), std::string::npos) << absent << " in " << depends.second;
    }
}

TEST_F(DebianPackage, LintianFindsNoErrorOrWarningAndEachOverrideSaysWhy)
{
    // The exit status is not checked, since lintian can report tags through it; the output lines
    // decide.
    const auto lint = Shell("lintian --display-info --show-overrides '" + m_package + "' 2>&1");
    std::istringstream lines(lint.second);
    std::string previous;
    int overridden = 0;
    for (std::string line; std::getline(lines, line); previous = line) {
        EXPECT_NE(line.rfind("E: ", 0), 0u) << line;
        EXPECT_NE(line.rfind("W: ", 0), 0u) << line;
        // A program that calls nothing glibc could check unfortified may carry an override.
        const bool fortifyTag = line.find(": hardening-no-fortify-functions") != std::string::npos;
        // A fortify tag is allowed when the build is not fortified, or as an overridden "O:" line;
        // in every other case any hardening- tag fails.
        if (!fortifyTag || (KORVEL_FORTIFIED && line.rfind("O: ", 0) != 0)) {
            EXPECT_EQ(line.find(": hardening-"), std::string::npos) << line;
        }
        // An overridden tag ("O:") comes after the comment of its override ("N:").
        if (line.rfind("O: ", 0) == 0) {
            // Each "O:" line counts, and the line just before it must be its override's "N:"
            // comment.
            ++overridden;
            EXPECT_EQ(previous.rfind("N: ", 0), 0u) << line << " has no reason";
        }
    }
    // At least one override must show; empty output, as when lintian could not run, fails here
    // with its exit status.
    EXPECT_GT(overridden, 0) << "lintian ran: " << lint.first << "\n" << lint.second;
}

TEST_F(DebianPackage, EveryProgramAndModuleHasDebiansHardening)
{
    // Unpacks the package's files to inspect every ELF binary it ships.
    const std::string tree = m_root + "/tree";
    ASSERT_EQ(Shell("dpkg-deb -x '" + m_package + "' '" + tree + "'").first, 0);
    int binaries = 0;
    for (fs::recursive_directory_iterator it(tree), end; it != end; ++it) {
        const std::string file = it->path().string();
        // Only regular files beginning with the ELF magic bytes are checked; scripts and data
        // files are skipped.
        if (!fs::is_regular_file(it->path()) || ReadWholeFile(file).compare(0, 4, "\x7f" "ELF") != 0)
            continue;
        ++binaries;
        const std::string segments = Shell("readelf -lW '" + file + "'").second;
        const std::string dynamic = Shell("readelf -dW '" + file + "'").second;
        // Needs a RELRO segment, immediate binding, and a stack-protector symbol among the dynamic
        // symbols.
        EXPECT_NE(segments.find("GNU_RELRO"), std::string::npos) << file;
        EXPECT_NE(dynamic.find("BIND_NOW"), std::string::npos) << file;
        EXPECT_NE(Shell("readelf --dyn-syms -W '" + file + "'").second.find("__stack_chk_fail"), std::string::npos)
            << file;
        // A program (one with an interpreter) is position-independent.
        if (segments.find("INTERP") != std::string::npos) {
            // readelf -d shows PIE in the dynamic flags of a position-independent executable;
            // modules have no interpreter and are not checked.
            EXPECT_NE(dynamic.find("PIE"), std::string::npos) << file;
        }
    }
    // At least the daemon and one more binary must have been found, so an empty or wrongly
    // unpacked tree does not pass.
    EXPECT_GE(binaries, 2);
}

// The package installed with dpkg into a scratch root of its own. dpkg runs the maintainer
// scripts outside it with DPKG_ROOT naming it, as on a system that systemd does not run; the
// service installed there runs with that root as its prefix.
class ScratchRoot : public DebianPackage {
protected:
    void SetUp() override
    {
        // dpkg needs root to install into another root, so the test is skipped rather than failed
        // for other users.
        if (geteuid() != 0)
            GTEST_SKIP() << "dpkg installs as root";
        // The base SetUp builds the package into m_root; the scratch root is created inside it and
        // removed along with it.
        DebianPackage::SetUp();
        m_scratch = m_root + "/root";
        for (const char* folder : {"/var/lib/dpkg/info", "/var/lib/dpkg/updates", "/run", "/media", "/etc"})
            fs::create_directories(m_scratch + folder);
        // An empty status file is a dpkg database with nothing installed.
        std::ofstream(m_scratch + "/var/lib/dpkg/status");
        // The user and group files of a system with root alone.
        std::ofstream(m_scratch + "/etc/passwd") << "root:x:0:0:root:/root:/bin/bash\n";
        std::ofstream(m_scratch + "/etc/group") << "root:x:0:\n";
    }
    std::pair<int, std::string> Dpkg(const std::string& arguments) const
    {
        // --force-script-chrootless runs the maintainer scripts outside the scratch root, and
        // --force-depends lets the install go on although no dependency is recorded in the empty
        // database.
        return Shell("dpkg --root='" + m_scratch + "' --force-script-chrootless --force-depends " + arguments + " 2>&1");
    }
    std::string ServiceDir() const { return m_scratch + "/usr/" KORVEL_SERVICE_DIR; }
    std::string Log() const { return ServiceDir() + "/" + kLogName; }
    pid_t PidFilePid() const
    {
        // Gives 0 when the pid file is missing or empty; callers check for a value above 1.
        return static_cast<pid_t>(std::atoi(ReadWholeFile(m_scratch + "/run/korvelsync.pid").c_str()));
    }
    // Installs the package and starts the service with the launcher, as on a system without
    // systemd; the service comes back to this process to be collected.
    void InstallAndStart(StartedService& service) const
    {
        // Helper assertions end only this call, so callers wrap it in ASSERT_NO_FATAL_FAILURE.
        const auto installed = Dpkg("--install '" + m_package + "'");
        ASSERT_EQ(installed.first, 0) << installed.second;
        // A fresh install must leave the first-run marker that the service's first start consumes.
        EXPECT_TRUE(fs::exists(ServiceDir() + "/www/fr.dat"));
        std::ofstream(m_scratch + "/etc/korvelsync/config.cfg")
            << testing_support::SyncServiceConfig(FreeLoopbackPort(), FreeLoopbackPort(), {});
        ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        // No stage is needed since the launcher path already lies in the scratch root; the scratch
        // root is the service's prefix.
        ASSERT_EQ(RunAsUnit("", ServiceDir() + "/korvelsync-launch start", m_scratch, 40000), 0);
        service.pid = PidFilePid();
        ASSERT_GT(service.pid, 1);
        ASSERT_TRUE(LogShows(Log(), "Listener thread is initiated successfully.")) << ReadWholeFile(Log());
        // The storage folder exists only because the first start made it, since the package ships
        // none.
        ASSERT_TRUE(fs::is_directory(m_scratch + "/media/KORVELSyncStorage"));
    }

    std::string m_scratch;
};

TEST_F(ScratchRoot, RemovalStopsTheRunningServiceAndPurgeLeavesOnlyTheStorageFolder)
{
    StartedService service;
    ASSERT_NO_FATAL_FAILURE(InstallAndStart(service));
    const std::string serviceDir = ServiceDir();

    // A purge removes the package and its configuration in one step.
    const auto purged = Dpkg("--purge korvelsync");
    ASSERT_EQ(purged.first, 0) << purged.second;
    // The service was reaped as this process's child, so a status means the removal ended it.
    EXPECT_NE(WaitForChild(service.pid, 10000), -1) << "the service still ran after the removal";
    service.pid = -1;
    EXPECT_FALSE(fs::exists(m_scratch + "/etc/korvelsync"));
    EXPECT_FALSE(fs::exists(m_scratch + kLogrotate));
    EXPECT_FALSE(fs::exists(serviceDir));
    // User storage must survive a purge.
    EXPECT_TRUE(fs::is_directory(m_scratch + "/media/KORVELSyncStorage"));
}

TEST_F(ScratchRoot, InstallMakesTheWorkersSystemUserOnceWithNoShellHomeOrOtherGroup)
{
    // A first install, then the same package again as an upgrade.
    for (int round = 0; round < 2; ++round) {
        const auto installed = Dpkg("--install '" + m_package + "'");
        ASSERT_EQ(installed.first, 0) << installed.second;
    }
    // Splits on every colon and keeps empty fields, so "a::b" gives three fields and a passwd line
    // always gives seven.
    const auto fields = [](const std::string& line) {
        std::vector<std::string> out(1);
        for (char c : line) {
            if (c == ':')
                out.emplace_back();
            else
                out.back().push_back(c);
        }
        return out;
    };
    std::vector<std::vector<std::string>> users, groups;
    std::istringstream passwd(ReadWholeFile(m_scratch + "/etc/passwd")), group(ReadWholeFile(m_scratch + "/etc/group"));
    for (std::string line; std::getline(passwd, line);)
        if (line.rfind(KORVEL_WORKER_USER ":", 0) == 0)
            users.push_back(fields(line));
    // Two installs must still produce exactly one line for the worker user.
    ASSERT_EQ(users.size(), 1u) << ReadWholeFile(m_scratch + "/etc/passwd");
    const std::vector<std::string>& user = users[0];
    ASSERT_EQ(user.size(), 7u);
    // A uid from 1 to 999 lies in the system range, not root's 0.
    EXPECT_GT(std::stoi(user[2]), 0);
    EXPECT_LT(std::stoi(user[2]), 1000);
    EXPECT_EQ(user[5], "/nonexistent");
    EXPECT_EQ(user[6], "/usr/sbin/nologin");
    // The home is a placeholder path that must not be created.
    EXPECT_FALSE(fs::exists(m_scratch + "/nonexistent"));
    // Its group is its own, and it is a member of no group.
    for (std::string line; std::getline(group, line);)
        groups.push_back(fields(line));
    for (const std::vector<std::string>& entry : groups) {
        // Each group line must have four fields; field 3 is the member list, which must not
        // contain the worker.
        ASSERT_EQ(entry.size(), 4u);
        EXPECT_EQ(entry[3].find(KORVEL_WORKER_USER), std::string::npos) << entry[0];
        // The group matching the user's primary gid must carry the worker's own name.
        if (entry[2] == user[3]) {
            EXPECT_EQ(entry[0], KORVEL_WORKER_USER);
        }
    }
}

TEST_F(ScratchRoot, AnUpgradeWithoutSystemdStopsTheOldProgramAndStartsTheNewOne)
{
    StartedService old;
    ASSERT_NO_FATAL_FAILURE(InstallAndStart(old));
    const std::string listening = "Listener thread is initiated successfully.";

    // Installing the same package again runs the upgrade path of the maintainer scripts.
    const auto again = Dpkg("--install '" + m_package + "'");
    ASSERT_EQ(again.first, 0) << again.second;
    EXPECT_NE(WaitForChild(old.pid, 10000), -1) << "the old program still runs";
    old.pid = -1;
    StartedService upgraded;
    upgraded.pid = PidFilePid();
    ASSERT_GT(upgraded.pid, 1);
    // The running program is the file now installed, not the one the upgrade deleted.
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(upgraded.pid) + "/exe"), ServiceDir() + "/korvelsyncd");
    EXPECT_EQ(ReadWholeFile("/proc/" + std::to_string(upgraded.pid) + "/comm"), "korvelsyncd\n");
    bool listens = false;
    for (int waited = 0; waited < 10000 && !listens; waited += 20) {
        const std::string log = ReadWholeFile(Log());
        // find and rfind differ only when the line appears at least twice: once from the old
        // program and once from the new. One or no match gives equal results.
        listens = log.find(listening) != log.rfind(listening);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(listens) << ReadWholeFile(Log());
    // The upgrade leaves no first-run marker: the storage folder is kept.
    EXPECT_FALSE(fs::exists(ServiceDir() + "/www/fr.dat"));

    // Stopped, it stays stopped through the next upgrade.
    ASSERT_EQ(RunAsUnit("", ServiceDir() + "/korvelsync-launch stop", m_scratch, 20000), 0);
    // Waits for the launcher's stop to end the upgraded service before the next upgrade.
    EXPECT_NE(WaitForChild(upgraded.pid, 10000), -1) << "the service still ran after the stop";
    upgraded.pid = -1;
    // Its stop removed the pid file, which a start writes.
    const std::string pidFile = m_scratch + "/run/korvelsync.pid";
    // A missing pid file before the upgrade makes any pid file afterwards proof that the upgrade
    // started the service.
    ASSERT_FALSE(fs::exists(pidFile));
    const auto third = Dpkg("--install '" + m_package + "'");
    ASSERT_EQ(third.first, 0) << third.second;
    // If the upgrade did start the service, the guard kills it when the test ends.
    StartedService unwanted;
    if (fs::exists(pidFile))
        unwanted.pid = PidFilePid();
    EXPECT_FALSE(fs::exists(pidFile)) << "the upgrade started a service that was stopped";
}

} // namespace
