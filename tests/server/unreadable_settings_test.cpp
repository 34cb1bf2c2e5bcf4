// A "config.cfg" that exists but cannot be read is never written over, and one that is no
// regular file or is too large is not read at all: the service starts on its defaults.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem/operations.hpp>

#include "common/ServiceProcess.h"

using namespace testing_support;

namespace {

struct UnreadableCase {
    const char* name;
    std::function<void(const std::string& path)> make;
    const char* reason;
};

std::ostream& operator<<(std::ostream& out, const UnreadableCase& c) { return out << c.name; }

// What the entry at path is: its type, link target and size.
std::string Describe(const std::string& path)
{
    struct stat status;
    if (lstat(path.c_str(), &status) != 0)
        return "missing";
    char target[256] = {0};
    if (S_ISLNK(status.st_mode) && readlink(path.c_str(), target, sizeof(target) - 1) < 0)
        return "unreadable link";
    return std::to_string(status.st_mode & S_IFMT) + " " + target + " " + std::to_string(status.st_size);
}

// A loadable file of comment lines, just over 64 MiB.
void WriteConfigLines(const std::string& path)
{
    std::string text = "[Root]\n[/Root]\n";
    const std::string comment = "# " + std::string(1021, 'c') + "\n";
    while (text.size() <= (64u << 20))
        text += comment;
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(std::fwrite(text.data(), 1, text.size(), file), text.size());
    std::fclose(file);
}

class UnreadableSettings : public ::testing::TestWithParam<UnreadableCase> {
};

} // namespace

TEST_P(UnreadableSettings, AreNeitherReadNorWrittenOver)
{
    ServiceProcess service;
    boost::filesystem::create_directories(service.ConfigDir());
    boost::filesystem::create_directories(service.Prefix() + "/media/KORVELSyncStorage");
    const std::string config = service.ConfigDir() + "/config.cfg";
    GetParam().make(config);
    const std::string before = Describe(config);

    service.Start();
    ASSERT_TRUE(service.WaitForLog("Listener thread is initiated successfully.")) << service.ReadLog();
    EXPECT_EQ(Describe(config), before);
    const std::string log = service.ReadLog();
    const std::string line = "Settings file " + config + " cannot be read: " + GetParam().reason;
    EXPECT_NE(log.find(line), std::string::npos) << log;
    const std::string refused = "is not written over, since it could not be read; changes stay in memory";
    EXPECT_NE(log.find(refused), std::string::npos);
    EXPECT_EQ(log.find(refused), log.rfind(refused));
}

INSTANTIATE_TEST_SUITE_P(
    Entries, UnreadableSettings,
    ::testing::Values(
        UnreadableCase{"Fifo", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); },
                       "it is not a regular file"},
        UnreadableCase{"LinkToADevice", [](const std::string& p) { ASSERT_EQ(symlink("/dev/zero", p.c_str()), 0); },
                       "it is not a regular file"},
        UnreadableCase{"Directory", [](const std::string& p) { ASSERT_EQ(mkdir(p.c_str(), 0700), 0); },
                       "it is not a regular file"},
        // Reading the process's own memory from offset 0 fails with an I/O error, even for root.
        UnreadableCase{"ReadError", [](const std::string& p) { ASSERT_EQ(symlink("/proc/self/mem", p.c_str()), 0); },
                       "Input/output error"},
        UnreadableCase{"LargerThan64MiB",
                       [](const std::string& p) {
                           WriteConfigLines(p);
                       },
                       "it is larger than 64 MiB"}),
    [](const ::testing::TestParamInfo<UnreadableCase>& info) { return std::string(info.param.name); });
