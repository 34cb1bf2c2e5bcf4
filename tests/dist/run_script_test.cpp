/*
 * Runs the run script in a temporary checkout whose install step only prints one repeated line and
 * whose build step copies this build's daemon, launcher, thumbnail module and web folder into
 * build/bin. Each test then checks the exit status, the merged output lines and the files the run
 * leaves. The fixture builds the checkout in SetUp, the test writes a config with WriteConfig, and
 * RunIt runs the script through bash and splits its output into lines. The process becomes a child
 * subreaper so that the service the script leaves running can still be waited on here. TearDown
 * reads the pid file, kills and reaps that process, and removes the folder.
 */
#include <gtest/gtest.h>

#include <array>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <boost/filesystem.hpp>

#include "common/ChildProcess.h"
#include "common/ServiceProcess.h"
#include "media/thumbnails/ThumbnailMaker.h"

namespace fs = boost::filesystem;
using testing_support::FreeLoopbackPort;
using testing_support::ReadWholeFile;

namespace {

// What the stand-in install prints, a line at a time, as a real install does.
const char kInstallChatter[] = "Unpacking a package";

// Result of one run. status stays -1 when the pipe could not be opened or when the shell did not
// exit normally. lines holds the merged output split at newlines, with the newlines removed.
struct ScriptRun {
    int status = -1;
    std::vector<std::string> lines;
};

// tools/run.sh in a scratch checkout whose install and build are stand-ins: the install only
// talks, the build puts this build's service where the real one would.
class RunScript : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the six X characters in this writable array with a unique suffix and
        // creates the folder; m_root keeps a copy of the resulting name.
        char pattern[] = "/tmp/korvel-run-XXXXXX";
        m_root = mkdtemp(pattern);
        fs::create_directories(m_root + "/tools");
        // Only the script under test comes from the source tree; the two steps it calls are
        // written beside it.
        fs::copy_file(KORVEL_SOURCE_DIR "/tools/run.sh", m_root + "/tools/run.sh");
        std::ofstream(m_root + "/tools/install-deps.sh")
            << "for i in $(seq 150); do echo '" << kInstallChatter << "'; done\n";
        // set -e stops the build step at the first failing copy. The files land in build/bin of
        // the checkout, which is where the expected log path and stop command point.
        std::ofstream(m_root + "/tools/build.sh")
            << "set -e\nmkdir -p build/bin\ncp -r '" KORVEL_BIN_DIR "/korvelsyncd' '" KORVEL_BIN_DIR
               "/korvelsync-launch' '" KORVEL_BIN_DIR "/"
            << kThumbnailModuleFile << "' '" KORVEL_BIN_DIR "/www' build/bin/\n";
        // The config folder under the prefix must exist before WriteConfig opens a file in it.
        fs::create_directories(m_root + "/.prefix/etc/korvelsync");
        // The service, orphaned when the launcher ends, comes back to this process to be collected.
        ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    }
    void TearDown() override
    {
        // When the pid file's text does not parse, atoi gives 0. The pid > 1 check then skips the
        // kill, which also keeps pid 0 (the process group) and pid 1 out of it. The first test
        // deletes the file after stopping the service itself.
        const std::string pidText = ReadWholeFile(m_root + "/.prefix/run/korvelsync.pid");
        const pid_t pid = static_cast<pid_t>(std::atoi(pidText.c_str()));
        if (pid > 1) {
            kill(pid, SIGKILL);
            // The service can be reaped here only because the subreaper setting made it a child of
            // this process once it was orphaned.
            waitpid(pid, nullptr, 0);
        }
        fs::remove_all(m_root);
    }

    // Writes a config with a fresh loopback port in the Service section. The caller's lines,
    // already indented, go inside the HttpServer section.
    void WriteConfig(const std::string& httpServer) const
    {
        std::ofstream(m_root + "/.prefix/etc/korvelsync/config.cfg")
            << "[Root]\n    [Service]\n        {Port} = \"" << FreeLoopbackPort()
            << "\"\n    [/Service]\n    [HttpServer]\n" << httpServer << "    [/HttpServer]\n[/Root]\n";
    }

    ScriptRun RunIt() const
    {
        ScriptRun run;
        // 2>&1 sends the script's error output into the same pipe, so its messages appear in the
        // lines in the order they were written.
        FILE* pipe = popen(("bash '" + m_root + "/tools/run.sh' 2>&1").c_str(), "r");
        if (!pipe)
            return run;
        std::string output;
        std::array<char, 4096> buffer;
        size_t got = 0;
        // fread returns 0 only at end of file or on error, so the whole output is read before
        // pclose waits for the shell.
        while ((got = fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
            output.append(buffer.data(), got);
        const int status = pclose(pipe);
        // A shell ended by a signal reports -1, the same value as a pipe that never opened.
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::istringstream lines(output);
        // getline drops each newline and still keeps a final line that has none; an empty output
        // gives no lines.
        for (std::string line; std::getline(lines, line);)
            run.lines.push_back(line);
        return run;
    }

    // The service log sits beside the binaries the build step copied.
    std::string Log() const { return m_root + "/build/bin/KRZadivUzedSvc.log"; }

    std::string m_root;
};

// Rebuilds the output with a newline after each line. It is used for substring checks and as the
// failure message.
std::string Joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

// The closing lines: page, login, log, stop and next.
std::vector<std::string> ClosingLines(const ScriptRun& run)
{
    // With fewer than five lines this returns an empty list. The callers' size assertion then
    // fails and shows the whole output, without reading before the start.
    if (run.lines.size() < 5)
        return {};
    return std::vector<std::string>(run.lines.end() - 5, run.lines.end());
}

// A run with a plain HTTP port must exit 0 and announce both steps with the path of run.log. The
// install chatter must go only to that log, and the run must end with five labelled lines.
TEST_F(RunScript, SaysEachStepKeepsTheirOutputInALogAndEndsWithThePageTheLoginTheLogTheStopAndTheNextStep)
{
    const int webPort = FreeLoopbackPort();
    WriteConfig("        {HttpPort} = \"" + std::to_string(webPort) + "\"\n");
    const ScriptRun run = RunIt();
    const std::string shown = Joined(run.lines);
    ASSERT_EQ(run.status, 0) << shown;
    const std::string output = m_root + "/build/run.log";
    EXPECT_EQ(run.lines.at(0), "Installing what the service needs (output in " + output + ")");
    EXPECT_EQ(run.lines.at(1), "Building the service (output in " + output + ")");
    EXPECT_EQ(shown.find(kInstallChatter), std::string::npos) << shown;
    EXPECT_NE(ReadWholeFile(output).find(kInstallChatter), std::string::npos);

    const std::vector<std::string> last = ClosingLines(run);
    ASSERT_EQ(last.size(), 5u) << shown;
    // rfind starting at position 0 can only match at the very start, so this is a prefix check.
    EXPECT_EQ(last[0].rfind("page:", 0), 0u) << shown;
    EXPECT_NE(last[0].find("http://127.0.0.1:" + std::to_string(webPort) + "/"), std::string::npos) << shown;
    EXPECT_EQ(last[1], "login:         chief / quib (the default: change it on the page before anyone else on the "
                       "network uses it)");
    EXPECT_EQ(last[2], "log:           " + Log());
    // The expected stop command sets the prefix variable to this checkout's .prefix. It is run
    // exactly as printed below.
    const std::string stop = "KORVELSYNC_PREFIX=" + m_root + "/.prefix " + m_root + "/build/bin/korvelsync-launch stop";
    EXPECT_EQ(last[3], "stop:          " + stop);
    EXPECT_EQ(last[4], "next:          open the page and log in; the phone app asks for the PIN shown there");

    // The stop it shows ends the service it started.
    const pid_t pid = static_cast<pid_t>(std::atoi(ReadWholeFile(m_root + "/.prefix/run/korvelsync.pid").c_str()));
    ASSERT_GT(pid, 1);
    // std::system returns the shell's wait status, so 0 means the launcher exited with status 0.
    ASSERT_EQ(std::system(stop.c_str()), 0);
    // Through the subreaper, the service is a child of this process, so it can be waited on here;
    // -1 counts as still running.
    EXPECT_NE(testing_support::WaitForChild(pid, 10000), -1) << "the service still runs after the stop shown";
    // With the pid file gone, TearDown finds no pid and does not kill a number that may now belong
    // to another process.
    fs::remove(m_root + "/.prefix/run/korvelsync.pid");
}

TEST_F(RunScript, SaysWhenThePageIsNotServedWithTheLogLineThatSaysWhy)
{
    // HTTPS with no certificate: no web port listens.
    const int webPort = FreeLoopbackPort();
    // SSL is turned on with no certificate path, so the run must exit non-zero. It must still
    // print all five closing lines, and its page line must quote the log line that gives the
    // reason.
    WriteConfig("        {UseHttpSSL} = \"1\"\n        {HttpsPort} = \"" + std::to_string(webPort) + "\"\n");
    const ScriptRun run = RunIt();
    const std::string shown = Joined(run.lines);
    EXPECT_NE(run.status, 0) << shown;
    const std::vector<std::string> last = ClosingLines(run);
    ASSERT_EQ(last.size(), 5u) << shown;
    const std::string why =
        "Web server could not serve HTTPS on port " + std::to_string(webPort) + ": no certificate file is set";
    EXPECT_NE(ReadWholeFile(Log()).find(why), std::string::npos) << ReadWholeFile(Log());
    EXPECT_EQ(last[0], "page:          not served: korvelsyncd does not listen on https port " +
                           std::to_string(webPort) + "; the log says " + why);
    EXPECT_EQ(last[2], "log:           " + Log());
    EXPECT_EQ(last[3].rfind("stop:          KORVELSYNC_PREFIX=", 0), 0u) << shown;
    EXPECT_EQ(last[4], "next:          set right what the log says, then run tools/run.sh again");
    // No https address may be printed for a page that is not served.
    EXPECT_EQ(shown.find("https://127.0.0.1"), std::string::npos) << shown;
}

} // namespace
