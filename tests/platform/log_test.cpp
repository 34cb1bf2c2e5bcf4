/*
 * Exercises the service log. CKRLog writes each call as one line made of a date-and-time stamp, "
 * -  " and the message, with control bytes escaped and long text cut at a limit. Around that, the
 * tests cover the file on disk: it is created again after removal or renaming, moved to its own
 * name once it reaches a size bound, and emptied or given up when it cannot be moved. They also
 * cover the rate limits: once-a-second lines per cause, and CLogLineBudget, the shared budget for
 * lines from untrusted sources, with its minute reports of what was dropped. LogFileTest points
 * the log at a fresh temporary file for each test.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <linux/fs.h>
#include <regex>
#include <sstream>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "common/ServiceProcess.h"
#include "platform/Functions.h"
#include "platform/Log.h"
#include "platform/LogBudget.h"

using testing_support::ReadWholeFile;

namespace {

// Each test gets its own folder and file, and SetLogFileName runs in SetUp, before any line of the
// test is logged.
class LogFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/korvel-log-XXXXXX";
        m_dir = mkdtemp(pattern);
        m_path = m_dir + "/test.log";
        CKRLog::SetLogFileName(m_path);
    }
    void TearDown() override { EXPECT_EQ(std::system(("rm -rf " + m_dir).c_str()), 0); }
    std::string m_dir;
    std::string m_path;
};

} // namespace

TEST_F(LogFileTest, LineIsStampSeparatorMessageAndLineFeed)
{
    CKRLog::LogData("first");
    CKRLog::LogData("");
    CKRLog::LogData("two\nlines");
    const std::string content = ReadWholeFile(m_path);
    // A line feed in a message is written escaped: every call is one line.
    const std::regex pattern("\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}  -  first\n"
                             "\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}  -  \n"
                             "\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}  -  two\\\\nlines\n");
    EXPECT_TRUE(std::regex_match(content, pattern)) << content;
}

TEST_F(LogFileTest, HeadAndTailMakeTheLineOfTheirJoinedText)
{
    struct Case {
        std::string head;
        std::string tail;
    };
    const Case cases[] = {
        {"prefix Response: ", "<Root/>"},
        {"head\n", "tail"},
        {"head ", std::string("a\0b\r\n\x7f", 6)},
        {"only head", ""},
    };
    for (const Case& c : cases) {
        // The file is removed before each of the two writes so that it holds just that one line.
        unlink(m_path.c_str());
        CKRLog::LogData(c.head + c.tail);
        const std::string joined = ReadWholeFile(m_path);
        unlink(m_path.c_str());
        CKRLog::LogData(c.head, c.tail.data(), c.tail.size());
        // The stamps may differ by a second; the rest of the line may not.
        ASSERT_GT(joined.size(), 19u);
        // 19 is the length of the stamp "YYYY-MM-DD HH:MM:SS". From there on both forms must match
        // byte for byte, whatever the tail holds, including NUL, CR, LF and DEL bytes.
        EXPECT_EQ(ReadWholeFile(m_path).substr(19), joined.substr(19)) << c.head;
    }
}

TEST_F(LogFileTest, FileRemovedWhileRunningIsCreatedAgain)
{
    CKRLog::LogData("a");
    // Removing the file under the running log must not lose the next line: that line creates the
    // file again.
    unlink(m_path.c_str());
    CKRLog::LogData("b");
    EXPECT_NE(ReadWholeFile(m_path).find("  -  b\n"), std::string::npos);
}

TEST_F(LogFileTest, FileMovedAsideKeepsItsLinesAndANewOneTakesTheNext)
{
    CKRLog::LogData("before");
    ASSERT_EQ(rename(m_path.c_str(), (m_path + ".old").c_str()), 0);
    // After the rename the old file keeps only the earlier line, and "after" goes to a new file at
    // the configured path.
    CKRLog::LogData("after");
    EXPECT_NE(ReadWholeFile(m_path + ".old").find("  -  before\n"), std::string::npos);
    EXPECT_EQ(ReadWholeFile(m_path + ".old").find("after"), std::string::npos);
    EXPECT_NE(ReadWholeFile(m_path).find("  -  after\n"), std::string::npos);

    // Changing the name sends later lines to the new file and none to the old one.
    CKRLog::SetLogFileName(m_dir + "/other.log");
    CKRLog::LogData("elsewhere");
    EXPECT_NE(ReadWholeFile(m_dir + "/other.log").find("  -  elsewhere\n"), std::string::npos);
    EXPECT_EQ(ReadWholeFile(m_path).find("elsewhere"), std::string::npos);
}

TEST_F(LogFileTest, UnwritableFileDropsTheLineQuietly)
{
    CKRLog::SetLogFileName(m_dir + "/missing/dir/x.log");
    CKRLog::LogData("dropped");
    // Nothing to check except that logging into a folder that does not exist neither throws nor
    // crashes.
    SUCCEED();
}

TEST(TrimXMLHeader, Cases)
{
    const std::string decl = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";
    const std::string upper = "<?XML VERSION=\"1.0\" ENCODING=\"UTF-8\"?>";
    struct Case {
        std::string input;
        std::string expected;
    } cases[] = {
        {upper + "\n\n<a/>", "<a/>"},
        {decl + "<a/>", "<a/>"},
        {decl + "\r\n<a/>", "\r\n<a/>"},
        {" " + decl + "<a/>", " " + decl + "<a/>"},
        {"<?xml", "<?xml"},
        {decl, ""},
        {"", ""},
    };
    // A leading declaration is removed whatever its letter case, together with the LF characters
    // after it, but a CRLF after it is kept. A declaration that is not at the very start, or an
    // incomplete one, leaves the text as it is, and a declaration alone gives an empty string.
    for (const Case& c : cases)
        EXPECT_EQ(CKRLog::TrimXMLHeader(c.input), c.expected) << c.input;
}

// Counts non-overlapping occurrences of part by stepping past each match. part must not be empty,
// because an empty part is found again at the same place and the loop would not advance.
size_t CountOf(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

TEST(LogText, ControlCharactersAreEscapedAndPeerTextBounded)
{
    const struct {
        std::string text;
        std::string escaped;
    } cases[] = {
        {"plain text", "plain text"},
        {"a\nb", "a\\nb"},
        {"cr\rtab\tesc\x1b" "del\x7f", "cr\\x0Dtab\\x09esc\\x1Bdel\\x7F"},
        {std::string("nul\0x", 5), "nul\\x00x"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
    };
    // A line feed becomes the two characters \n. Other control bytes, NUL and DEL become \x
    // followed by two upper-case hex digits, and bytes from 0x80 up pass unchanged.
    for (const auto& c : cases)
        EXPECT_EQ(CKRLog::EscapeControl(c.text), c.escaped) << c.text;

    const std::string exact(CKRLog::nPeerTextLimit, 'a');
    EXPECT_EQ(CKRLog::BoundedPeerText(exact), exact);
    // Text of exactly the limit is kept whole. Two bytes more keeps the first nPeerTextLimit bytes
    // and appends the full length, here 1026, so the limit is 1024.
    EXPECT_EQ(CKRLog::BoundedPeerText(exact + "bc"), exact + "... (1026 bytes)");
}

TEST_F(LogFileTest, LimitedLinesAreWrittenOnceASecondPerCauseWithTheDroppedCount)
{
    // Five lines for each of two causes inside one second: only the first of each is written.
    for (int i = 0; i < 5; ++i) {
        CKRLog::LogLimited("cause A", "refused A");
        CKRLog::LogLimited("cause B", "refused B");
    }
    // Waiting past one second lets cause A write again, and its line then says how many were held
    // back: 4 of the first 5.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    CKRLog::LogLimited("cause A", "refused A");
    const std::string content = ReadWholeFile(m_path);
    EXPECT_EQ(CountOf(content, "refused A"), 2u) << content;
    EXPECT_EQ(CountOf(content, "refused B"), 1u) << content;
    EXPECT_NE(content.find("refused A (4 similar lines dropped)\n"), std::string::npos) << content;
}

TEST_F(LogFileTest, FileAtTheSizeBoundIsMovedToItsOwnNameBeforeTheNextLineAndLogrotatesCopyStays)
{
    struct Case {
        long long size;
        bool moved;
    };
    // The file is 100 bytes below the bound, at it, or 5000 beyond it; only the last two are moved
    // before "next" is written.
    const Case cases[] = {{CKRLog::nFileSizeBound - 100, false}, {CKRLog::nFileSizeBound, true},
                          {CKRLog::nFileSizeBound + 5000, true}};
    const std::string rotated = "logrotate's copy of the last period\n";
    for (const Case& c : cases) {
        const std::string path = m_dir + "/bound" + std::to_string(c.size) + ".log";
        const std::string moved = path + CKRLog::pszMovedSuffix;
        { std::ofstream(path) << "first line\n"; }
        { std::ofstream(path + ".1") << rotated; }
        { std::ofstream(moved) << "the service's copy before\n"; }
        // truncate pads the file with zero bytes up to the case's size and keeps "first line" at
        // its start.
        ASSERT_EQ(truncate(path.c_str(), c.size), 0);
        CKRLog::SetLogFileName(path);
        // This write finds the file at its bound, renames it to the moved name, replacing the
        // service's earlier copy, and starts a new file carrying a line that says where the old
        // one went.
        CKRLog::LogData("next");
        struct stat st = {};
        ASSERT_EQ(stat(moved.c_str(), &st), 0);
        // 26 is the length of "the service's copy before\n", so an unmoved case leaves that copy
        // untouched.
        EXPECT_EQ(st.st_size, c.moved ? c.size : 26) << c.size;
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_size < 500, c.moved) << c.size;
        // The ".1" file, the name logrotate uses, is left as it was.
        EXPECT_EQ(ReadWholeFile(path + ".1"), rotated) << c.size;
        EXPECT_EQ(ReadWholeFile(path).find("was moved to " + moved + "\n") != std::string::npos, c.moved) << c.size;
        // A file that grows to the bound while it is open is moved too.
        CKRLog::LogData(std::string(200, 'x'));
        // In the first case the file stood at bound - 100 plus the "next" line, so the 200-byte
        // line takes it past the bound and "after" is written only after the move. In the moved
        // cases the new small file stays far below the bound.
        CKRLog::LogData("after");
        std::ifstream movedFile(moved);
        std::string line;
        std::getline(movedFile, line);
        // Either way, the moved file now starts with the original first line.
        EXPECT_EQ(line, "first line") << c.size;
        EXPECT_NE(ReadWholeFile(path).find("  -  after\n"), std::string::npos) << c.size;
        EXPECT_EQ(ReadWholeFile(path).find("first line"), std::string::npos) << c.size;
        EXPECT_EQ(ReadWholeFile(path + ".1"), rotated) << c.size;
    }
}

TEST_F(LogFileTest, WhateverStandsAtTheMovedNameTheFileStaysWithinItsBoundAndOneLineSaysSo)
{
    struct Case {
        const char* name;
        bool folderAtMovedName;
        bool moved;
    };
    const Case cases[] = {
        {"a folder at logrotate's name", false, true},
        {"a folder at the moved name", true, false},
    };
    for (const Case& c : cases) {
        const std::string path = m_dir + "/" + (c.folderAtMovedName ? "own" : "rotated") + ".log";
        const std::string moved = path + CKRLog::pszMovedSuffix;
        // A folder at the ".1" name, with a file in it, must survive whatever the log does.
        ASSERT_EQ(mkdir((path + ".1").c_str(), 0755), 0);
        { std::ofstream(path + ".1/kept") << "kept\n"; }
        if (c.folderAtMovedName) {
            // A folder at the moved name makes the rename fail, so the log has to empty the file
            // instead.
            ASSERT_EQ(mkdir(moved.c_str(), 0755), 0);
            std::ofstream(moved + "/kept") << "kept\n";
        }
        { std::ofstream(path) << "first line\n"; }
        ASSERT_EQ(truncate(path.c_str(), CKRLog::nFileSizeBound), 0);
        CKRLog::SetLogFileName(path);
        // Lines enough to fill the bound twice over.
        const std::string line(60000, 'y');
        // The loop writes twice nFileSizeBound in 60000-byte lines, enough to reach the bound
        // again after the first move or emptying.
        for (int i = 0; i < 2 * CKRLog::nFileSizeBound / static_cast<long long>(line.size()); ++i)
            CKRLog::LogData(line);
        struct stat st = {};
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        // A slack of 100000 leaves room for a single 60000-byte line past the bound, but not for
        // two.
        EXPECT_LT(st.st_size, CKRLog::nFileSizeBound + 100000) << c.name;
        EXPECT_EQ(ReadWholeFile(path + ".1/kept"), "kept\n") << c.name;
        const std::string log = ReadWholeFile(path);
        EXPECT_NE(log.find("  -  The log reached "), std::string::npos) << c.name;
        if (c.moved) {
            EXPECT_NE(log.find(" bytes and was moved to " + moved + "\n"), std::string::npos) << c.name;
            ASSERT_EQ(stat(moved.c_str(), &st), 0);
            EXPECT_LT(st.st_size, CKRLog::nFileSizeBound + 100000) << c.name;
        } else {
            EXPECT_EQ(ReadWholeFile(moved + "/kept"), "kept\n") << c.name;
            // The text in parentheses is the system's message for renaming onto a folder; the file
            // is then emptied and says so.
            EXPECT_NE(log.find(" bytes and could not be moved to " + moved + " (Is a directory); it was emptied\n"),
                      std::string::npos)
                << c.name;
        }
        // In both cases the original contents are gone from the log's own path.
        EXPECT_EQ(log.find("first line"), std::string::npos) << c.name;
    }
}

namespace {

// Sets or clears the append-only flag of the file; false where the file system or the user's
// rights do not allow it.
bool SetAppendOnly(const std::string& path, bool on)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    int flags = 0;
    // The flag is changed within the file's current attribute set, so its other attributes are
    // kept. If reading the flags fails, setting them is not tried.
    bool done = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? (flags | FS_APPEND_FL) : (flags & ~FS_APPEND_FL);
    done = done && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    close(fd);
    return done;
}

} // namespace

TEST_F(LogFileTest, AFullFileThatCanBeNeitherMovedNorEmptiedTakesOneLineSayingSoAndNoMore)
{
    { std::ofstream(m_path) << "first line\n"; }
    ASSERT_EQ(truncate(m_path.c_str(), CKRLog::nFileSizeBound), 0);
    // Append-only allows adding lines but refuses renaming and truncating, which leaves the log no
    // way to free space.
    if (!SetAppendOnly(m_path, true))
        GTEST_SKIP() << "the append-only flag needs root on a file system that has it";
    CKRLog::SetLogFileName(m_path);
    for (int i = 0; i < 1000; ++i)
        CKRLog::LogData("dropped " + std::to_string(i));
    // Everything past the original nFileSizeBound bytes is what the 1000 calls added.
    std::string log = ReadWholeFile(m_path).substr(CKRLog::nFileSizeBound);
    // The flag is cleared before the checks so that the rename below and TearDown's removal can
    // work.
    ASSERT_TRUE(SetAppendOnly(m_path, false));
    // Exactly one line, the notice, was added; the 1000 messages themselves were dropped.
    EXPECT_EQ(CountOf(log, "\n"), 1u) << log;
    EXPECT_NE(log.find(" bytes and could not be moved to " + m_path + CKRLog::pszMovedSuffix +
                       " (Operation not permitted) nor emptied (Operation not permitted); its lines are dropped"),
              std::string::npos)
        << log;
    // Moved away by hand, the next line starts a new file.
    ASSERT_EQ(rename(m_path.c_str(), (m_path + ".kept").c_str()), 0);
    // With no file at the path any more, this line starts a new one.
    CKRLog::LogData("written again");
    log = ReadWholeFile(m_path);
    EXPECT_NE(log.find("  -  written again\n"), std::string::npos) << log;
}

TEST_F(LogFileTest, ALineCarriesAtMostItsLimitOfALongMessageAndSaysHowMuchMore)
{
    const size_t limit = CKRLog::nLineLimit;
    struct Case {
        size_t head;
        size_t tail;
    };
    // The cases sit at, just over and below the limit. One has a 30 MiB tail, and in one the head
    // alone is longer than the limit, so none of the tail is kept.
    const Case cases[] = {
        {limit, 0}, {limit + 1, 0}, {20, limit - 20}, {20, limit}, {10, 30 << 20}, {limit + 5, 70},
    };
    for (const Case& c : cases) {
        unlink(m_path.c_str());
        const std::string head(c.head, 'h');
        const std::string tail(c.tail, 't');
        CKRLog::LogData(head, tail.data(), tail.size());
        // 24 skips the 19-character stamp and the five-character "  -  " separator.
        const std::string line = ReadWholeFile(m_path).substr(24);
        const size_t total = c.head + c.tail;
        const size_t heads = std::min(c.head, limit);
        // The head is used first, then as much of the tail as fits. For {20, limit} that is 20
        // head bytes and limit - 20 tail bytes, followed by "... (20 bytes more)".
        std::string expected = head.substr(0, heads) + tail.substr(0, limit - heads);
        if (total > limit)
            expected += "... (" + std::to_string(total - limit) + " bytes more)";
        EXPECT_EQ(line, expected + "\n") << c.head << " " << c.tail;
    }
}

namespace {

// A source whose trust can be switched while lines are being logged.
struct FixedSource : ILogSource {
    bool trusted = false;
    bool IsTrustedForLog() const override { return trusted; }
};

} // namespace

TEST_F(LogFileTest, LinesOfSourcesNotTrustedShareOneBudget)
{
    FixedSource connection;
    std::thread stranger([&] {
        // The scope ties the connection to this thread's lines for the rest of the lambda. The
        // main thread never sets a source, and all of its 300 lines are kept.
        const CKRLog::SourceScope scope(&connection);
        for (int i = 0; i < 1000; ++i)
            CKRLog::LogData("stranger " + std::to_string(i));
        for (int i = 0; i < 3; ++i)
            CKRLog::LogDecision("decision " + std::to_string(i));
        // Trust is looked up for each line, so switching it here lets all 300 following lines
        // through.
        connection.trusted = true;
        for (int i = 0; i < 300; ++i)
            CKRLog::LogData("authorised " + std::to_string(i));
        // A nested scope with no source takes over from the connection's, and its lines draw on
        // the same shared budget as the stranger's.
        const CKRLog::SourceScope never(nullptr);
        for (int i = 0; i < 1000; ++i)
            CKRLog::LogData("listener " + std::to_string(i));
    });
    stranger.join();
    for (int i = 0; i < 300; ++i)
        CKRLog::LogData("service " + std::to_string(i));
    const std::string content = ReadWholeFile(m_path);
    // The bucket's 200 lines, and what a second of the run adds to it.
    const size_t kept = CountOf(content, "  -  stranger ") + CountOf(content, "  -  listener ");
    EXPECT_GE(kept, 200u);
    EXPECT_LE(kept, 260u);
    EXPECT_EQ(CountOf(content, "  -  decision "), 3u);
    EXPECT_EQ(CountOf(content, "  -  authorised "), 300u);
    EXPECT_EQ(CountOf(content, "  -  service "), 300u);
}

TEST(LogLineBudget, KeepsABurstThenAboutTwentyLinesASecondAndReportsTheDroppedOnceAMinute)
{
    using Clock = CLogLineBudget::Clock;
    struct Step {
        double atSeconds;
        int lines;
        size_t bytes;
        int kept;
    };
    // One budget through the steps in turn.
    const Step steps[] = {
        {0, 250, 100, 200},   // the burst
        {1, 30, 100, 20},     // a second's refill
        {1.5, 30, 100, 10},   // half a second's
        {11.5, 500, 100, 200}, // ten seconds refill the whole burst again
        {41.5, 100, 1100, 59}, // the bytes bound long lines: 64 KiB at once,
        {42.5, 100, 1100, 8},  // then 8 KiB a second
    };
    // The budget is fed explicit times, so the steps' clock is computed from start rather than
    // waited for.
    CLogLineBudget budget;
    const Clock::time_point start = Clock::now();
    int dropped = 0;
    // Byte trace for the last two steps: 65536 bytes hold 59 lines of 1100 (64900 bytes), leaving
    // 636. A second adds 8192, making 8828, which is room for 8 more. The line count does not
    // limit there, since thirty seconds have refilled the 200.
    for (const Step& step : steps) {
        const Clock::time_point at = start + std::chrono::milliseconds(static_cast<int>(step.atSeconds * 1000));
        int kept = 0;
        for (int i = 0; i < step.lines; ++i)
            kept += budget.Take(at, step.bytes) ? 1 : 0;
        EXPECT_EQ(kept, step.kept) << step.atSeconds;
        // Dropped lines are summed so they can be compared with the report at 61 s.
        dropped += step.lines - kept;
        // The first line was dropped at 0 s: the report is due a minute later.
        EXPECT_EQ(budget.TakeDueReport(at).lines, 0u) << step.atSeconds;
    }
    // The report covers every drop since the first, and seconds gives how long that span was: 61
    // here.
    const CLogLineBudget::DroppedReport report = budget.TakeDueReport(start + std::chrono::seconds(61));
    EXPECT_EQ(report.lines, static_cast<unsigned long>(dropped));
    EXPECT_EQ(report.seconds, 61);
    // Taking the report resets it, so with nothing dropped since, a later call reports no lines.
    EXPECT_EQ(budget.TakeDueReport(start + std::chrono::seconds(200)).lines, 0u);
}

TEST(LogLineBudget, UnansweredRequestsAreReportedWithTheDroppedLinesOrAlone)
{
    using Clock = CLogLineBudget::Clock;
    const Clock::time_point start = Clock::now();
    struct Case {
        int dropped;
        int unanswered;
    };
    // Case {0, 7}: unanswered requests alone still produce a report. Case {3, 5}: they come with
    // the three lines dropped past the 200 burst.
    for (const Case c : {Case{0, 7}, Case{3, 5}}) {
        CLogLineBudget budget;
        for (int i = 0; i < 200 + c.dropped; ++i)
            budget.Take(start, 10);
        budget.CountUnanswered(start, 1);
        budget.CountUnanswered(start, 0);
        // The counts add up: 1 + 0 + (unanswered - 1) gives the case's total.
        budget.CountUnanswered(start, static_cast<unsigned long>(c.unanswered - 1));
        // The report is not due before 60 seconds after start.
        EXPECT_EQ(budget.TakeDueReport(start + std::chrono::seconds(59)).unanswered, 0u);
        const CLogLineBudget::DroppedReport report = budget.TakeDueReport(start + std::chrono::seconds(60));
        EXPECT_EQ(report.lines, static_cast<unsigned long>(c.dropped));
        EXPECT_EQ(report.unanswered, static_cast<unsigned long>(c.unanswered));
        EXPECT_EQ(report.seconds, 60);
    }
}
