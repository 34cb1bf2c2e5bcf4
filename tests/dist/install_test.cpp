#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <boost/filesystem.hpp>

#include "common/ProcessTable.h"
#include "common/ServiceProcess.h"
#include "common/SyncTestClient.h"
#include "media/ThumbnailMaker.h"
#include "media/ThumbnailWorkers.h"
#include "server/support/BrowseWire.h"

namespace fs = boost::filesystem;
using testing_support::FreeLoopbackPort;
using testing_support::ReadWholeFile;

namespace {

const std::string kPrefix = "/usr/local";
const std::string kServiceDir = kPrefix + "/" KORVEL_SERVICE_DIR;
const std::string kUnit = kPrefix + "/" KORVEL_UNIT_DIR "/korvelsync.service";

// True once the log holds line, within 10 s.
bool LogShows(const std::string& log, const std::string& line)
{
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
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return {-1, output};
    std::array<char, 4096> buffer;
    size_t got = 0;
    while ((got = fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        output.append(buffer.data(), got);
    const int status = pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

// The value of the first "key=" line of a unit file.
std::string UnitValue(const std::string& unit, const std::string& key)
{
    std::istringstream lines(unit);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(key + "=", 0) == 0)
            return line.substr(key.size() + 1);
    return "";
}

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
    std::vector<std::string> words = Words(commandLine);
    if (words.empty())
        return -1;
    words[0] = stage + words[0];
    const pid_t child = fork();
    if (child == 0) {
        setsid();
        setenv("KORVELSYNC_PREFIX", prefix.c_str(), 1);
        std::vector<char*> argv;
        for (std::string& word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    for (int waited = 0; waited < timeoutMs; waited += 20) {
        int status = 0;
        if (waitpid(child, &status, WNOHANG) == child)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    return -1;
}

// Ends a started service that the test did not stop itself.
struct StartedService {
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
    std::istringstream lines(ReadWholeFile("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("SigIgn:", 0) == 0)
            return std::stoull(line.substr(7), nullptr, 16);
    return ~0ull;
}

mode_t ModeOf(const fs::path& path)
{
    struct stat st = {};
    return lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

// One staged install of this build, shared by the suite.
class StagedInstall : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        char pattern[] = "/tmp/korvel-install-XXXXXX";
        s_root = mkdtemp(pattern);
        s_stage = s_root + "/stage";
        s_install = Shell("DESTDIR='" + s_stage + "' '" KORVEL_CMAKE "' --install '" KORVEL_BUILD_DIR "' --prefix '" +
                          kPrefix + "' 2>&1");
    }
    static void TearDownTestSuite() { fs::remove_all(s_root); }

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
    };
    for (const Entry& entry : entries)
        EXPECT_EQ(ModeOf(s_stage + entry.path), entry.mode) << std::oct << entry.path;

    // Nothing the install writes can be changed by anyone but its owner.
    for (fs::recursive_directory_iterator it(s_stage), end; it != end; ++it) {
        EXPECT_EQ(ModeOf(it->path()) & 022, 0u) << it->path();
    }
    EXPECT_TRUE(fs::is_empty(s_stage + "/etc/korvelsync"));
}

TEST_F(StagedInstall, HoldsWhatSitsBesideTheBuiltServiceAndTheFirstRunMarker)
{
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
        if (!fs::is_regular_file(it->path()) || relative == "www/fr.dat")
            continue;
        EXPECT_EQ(ReadWholeFile((installed / relative).string()), ReadWholeFile(it->path().string())) << relative;
    }
    // No configuration yet: the first start creates the storage folder.
    EXPECT_TRUE(fs::exists(installed / "www/fr.dat"));
}

TEST_F(StagedInstall, UnitStartsASessionLeaderWithItsPidFileAndStopsIt)
{
    const std::string unit = ReadWholeFile(s_stage + kUnit);
    EXPECT_EQ(UnitValue(unit, "Type"), "forking");
    EXPECT_EQ(UnitValue(unit, "PIDFile"), "/run/korvelsync.pid");
    const std::string start = UnitValue(unit, "ExecStart");
    const std::string stop = UnitValue(unit, "ExecStop");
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

    ASSERT_EQ(RunAsUnit(s_stage, start, prefix, 40000), 0);
    const std::string pidText = ReadWholeFile(prefix + "/run/korvelsync.pid");
    StartedService service;
    service.pid = static_cast<pid_t>(std::atoi(pidText.c_str()));
    const pid_t pid = service.pid;
    ASSERT_GT(pid, 1) << pidText;
    EXPECT_EQ(getsid(pid), pid);
    // The service ignores its own set of signals; SIGINT and SIGQUIT keep their default.
    EXPECT_EQ(IgnoredSignals(pid) & ((1ull << (SIGINT - 1)) | (1ull << (SIGQUIT - 1))), 0u);
    EXPECT_EQ(fs::read_symlink("/proc/" + pidText + "/exe"), s_stage + kServiceDir + "/korvelsyncd");
    const std::string log = s_stage + kServiceDir + "/KRZadivUzedSvc.log";
    EXPECT_TRUE(LogShows(log, "Listener thread is initiated successfully.")) << ReadWholeFile(log);
    EXPECT_TRUE(fs::is_directory(prefix + "/media/KORVELSyncStorage"));
    EXPECT_FALSE(fs::exists(s_stage + kServiceDir + "/www/fr.dat"));

    EXPECT_EQ(RunAsUnit(s_stage, stop, prefix, 20000), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    service.pid = -1;
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    // A stop with nothing running succeeds and ends nothing.
    EXPECT_EQ(RunAsUnit(s_stage, stop, prefix, 20000), 0);
}

TEST_F(StagedInstall, TheInstalledServiceMakesThumbnailsWithTheModuleBesideIt)
{
    const testing_support::TestDevice viewer{"Viewer", "02:00:00:00:06:01", 1};
    const std::string prefix = s_root + "/thumbnails";
    const std::string storage = prefix + "/media/KORVELSyncStorage";
    fs::create_directories(prefix + "/etc/korvelsync");
    fs::create_directories(prefix + "/run");
    fs::create_directories(storage);
    const int port = FreeLoopbackPort();
    std::ofstream(prefix + "/etc/korvelsync/config.cfg")
        << testing_support::SyncServiceConfig(port, FreeLoopbackPort(), {viewer});

    const std::string binary = s_stage + kServiceDir + "/korvelsyncd";
    StartedService service;
    service.pid = fork();
    if (service.pid == 0) {
        setenv("KORVELSYNC_PREFIX", prefix.c_str(), 1);
        execl(binary.c_str(), binary.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    ASSERT_GT(service.pid, 0);
    const std::string log = s_stage + kServiceDir + "/KRZadivUzedSvc.log";
    ASSERT_TRUE(LogShows(log, "UDP Thread is waiting for packets...")) << ReadWholeFile(log);

    testing_support::SyncTestClient client;
    ASSERT_TRUE(client.OpenAuthorised(port, 0, viewer));
    browse_test::WriteImage(storage + "/" + viewer.name + "/Photo/p.jpg", 640, 480, 1709288430);
    std::string bytes;
    ASSERT_TRUE(browse_test::FetchFile(client, browse_test::FileRequestBody(viewer.mac, "p.jpg", 1, 0, 0), bytes))
        << ReadWholeFile(log);
    EXPECT_EQ(browse_test::DecodedSize(bytes), cv::Size(200, 200));
    const std::vector<pid_t> workers = testing_support::ChildProcesses(service.pid, kThumbnailWorkerFile);
    ASSERT_EQ(workers.size(), 1u);
    const std::string maps = ReadWholeFile("/proc/" + std::to_string(workers[0]) + "/maps");
    EXPECT_NE(maps.find(s_stage + kServiceDir + "/" + kThumbnailModuleFile), std::string::npos) << maps;
}

// The Debian package of this build and what dpkg-deb lists in it.
class DebianPackage : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/korvel-package-XXXXXX";
        m_root = mkdtemp(pattern);
        const auto made = Shell("'" KORVEL_CPACK "' -G DEB --config '" KORVEL_BUILD_DIR "/CPackConfig.cmake' -B '" +
                                m_root + "' 2>&1");
        ASSERT_EQ(made.first, 0) << made.second;
        const auto found = Shell("ls '" + m_root + "'/*.deb");
        ASSERT_EQ(found.first, 0);
        m_package = Words(found.second).at(0);
    }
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
    for (std::string line; std::getline(lines, line);) {
        const std::vector<std::string> words = Words(line);
        if (words.size() >= 6)
            entries[words.back()] = words[0] + " " + words[1];
    }
    const std::string serviceDir = "./usr/" KORVEL_SERVICE_DIR;
    const std::pair<std::string, std::string> expected[] = {
        {"./etc/korvelsync/", "drwx------ root/root"},
        {serviceDir + "/korvelsyncd", "-rwxr-xr-x root/root"},
        {serviceDir + "/korvelsync-launch", "-rwxr-xr-x root/root"},
        {serviceDir + "/" + kThumbnailModuleFile, "-rw-r--r-- root/root"},
        {serviceDir + "/" + kThumbnailWorkerFile, "-rwxr-xr-x root/root"},
        {serviceDir + "/www/index.html", "-rw-r--r-- root/root"},
        {"./usr/" KORVEL_UNIT_DIR "/korvelsync.service", "-rw-r--r-- root/root"},
    };
    for (const auto& entry : expected) {
        EXPECT_EQ(entries[entry.first], entry.second) << entry.first << "\n" << listed.second;
    }
    // The package's own first install leaves the marker; the payload never carries it.
    EXPECT_EQ(entries.count(serviceDir + "/www/fr.dat"), 0u);

    const auto unit = Shell("dpkg-deb --fsys-tarfile '" + m_package + "' | tar -xO ./usr/" KORVEL_UNIT_DIR
                            "/korvelsync.service");
    EXPECT_EQ(Words(UnitValue(unit.second, "ExecStart")).at(0), "/usr/" KORVEL_SERVICE_DIR "/korvelsync-launch");

    const auto depends = Shell("dpkg-deb -f '" + m_package + "' Depends");
    ASSERT_EQ(depends.first, 0);
    for (const char* package : {"libc6", "libssl3", "libboost-filesystem1.74.0", "libopencv-core406"}) {
        EXPECT_NE(depends.second.find(package), std::string::npos) << package << " in " << depends.second;
    }
    for (const char* absent : {"-dev", "civetweb"}) {
        EXPECT_EQ(depends.second.find(absent), std::string::npos) << absent << " in " << depends.second;
    }
}

} // namespace
