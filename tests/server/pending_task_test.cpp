// Task files of the Pending folder, read and split, and the names under which their files are
// offered to a device.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "common/ServiceProcess.h"
#include "media/support/TempDir.h"
#include "platform/Functions.h"
#include "platform/Log.h"
#include "server/PendingPath.h"
#include "server/PendingTaskFile.h"

using namespace std::string_literals;

namespace {

// Fixture that gives each test a fresh Pending folder inside a temporary directory and sends the
// log there, so a test can read back only the lines its own steps caused.
class PendingTaskFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Saved before the log is redirected, so TearDown can point logging back where it was for
        // later tests in the same process.
        m_previousLog = CKRLog::FileName();
        CKRLog::SetLogFileName(m_Dir.Path() + "/test.log");
        // mkdir must succeed, so the Pending folder must not exist yet; a failed ASSERT here ends
        // SetUp and the test body does not run.
        ASSERT_EQ(mkdir(Folder().c_str(), 0755), 0);
        // The folder is opened read-only as a directory, and Read passes this descriptor to
        // ReadPendingTaskFile together with the file's bare name.
        m_nFolderFd = open(Folder().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(m_nFolderFd, 0);
    }
    void TearDown() override
    {
        // If the open in SetUp failed, the descriptor is still -1 and close just returns an error.
        close(m_nFolderFd);
        CKRLog::SetLogFileName(m_previousLog);
    }

    std::string Folder() const { return m_Dir.Path() + "/Pending"; }
    // The whole log is read on each call, so a later check also sees the lines from every earlier
    // step of the same test.
    std::string Log() const { return testing_support::ReadWholeFile(m_Dir.Path() + "/test.log"); }
    // The stream creates the file with default permissions and chmod then sets the exact mode, so
    // the umask cannot decide whether the file is writable by group or others.
    void Write(const std::string& name, const std::string& content, mode_t mode = 0644)
    {
        // The temporary stream is flushed and closed at the end of this statement, before chmod
        // runs.
        std::ofstream(Folder() + "/" + name, std::ios::binary) << content;
        ASSERT_EQ(chmod((Folder() + "/" + name).c_str(), mode), 0);
    }
    // The full path is passed beside the folder descriptor and bare name; the refusal lines the
    // tests expect name the file by that full path.
    bool Read(const std::string& name, std::string& text)
    {
        return ReadPendingTaskFile(m_nFolderFd, name, Folder() + "/" + name, text);
    }

    media_test::TempDir m_Dir;
    std::string m_previousLog;
    // Stays -1 until SetUp opens the folder.
    int m_nFolderFd = -1;
};

} // namespace

// Each case gives a file, the queued folder it was found under and the expected offered name: the
// folder's last component, then the path below it, e.g. "/data/Pics/sub/b.jpg" under "/data/Pics"
// gives "Pics/sub/b.jpg". A trailing slash on the folder changes nothing, backslashes stay
// ordinary characters, and a path shorter than its folder gives an empty name.
TEST(PendingPathTest, NamesBelowTheQueuedFolderBeginWithItsName)
{
    struct Case {
        std::wstring path;
        std::wstring folder;
        std::wstring name;
    };
    const Case cases[] = {
        {L"/data/Pics/a.jpg", L"/data/Pics", L"Pics/a.jpg"},
        {L"/data/Pics/sub/b.jpg", L"/data/Pics", L"Pics/sub/b.jpg"},
        {L"/data/Pics/a.jpg", L"/data/Pics/", L"Pics/a.jpg"},
        {L"/Pics/a.jpg", L"/Pics", L"Pics/a.jpg"},
        {L"/data/back\\slash/a\\b.jpg", L"/data/back\\slash", L"back\\slash/a\\b.jpg"},
        {L"Pics/a.jpg", L"Pics", L"Pics/a.jpg"},
        {L"/x", L"/a/b/c/d/e", L""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PendingPath(c.path, c.folder).m_wstrName, c.name) << c.path.size();
    // The full path is kept unchanged beside the offered name.
    EXPECT_EQ(PendingPath(L"/data/Pics/a.jpg", L"/data/Pics").m_wstrPath, L"/data/Pics/a.jpg");
}

// With no folder the name is everything after the last '/'; the FindLastSeparator checks show only
// '/' counts, so "a\\b" has none and in "/a/b\\c" the last one is at index 2.
TEST(PendingPathTest, ASingleFileIsOfferedUnderItsOwnName)
{
    EXPECT_EQ(PendingPath(L"/data/c.txt").m_wstrName, L"c.txt");
    EXPECT_EQ(PendingPath(L"/data/a\\b.txt").m_wstrName, L"a\\b.txt");
    // Non-ASCII characters pass through unchanged as wide characters.
    EXPECT_EQ(PendingPath(L"/data/\u00e9t\u00e9.jpg").m_wstrName, L"\u00e9t\u00e9.jpg");
    EXPECT_EQ(FindLastSeparator(L"a\\b"), std::wstring::npos);
    EXPECT_EQ(FindLastSeparator(L"/a/b\\c"), 2u);
}

// Text before "==" lists MACs and text after it lists paths; blank lines are dropped but '\r' and
// spaces are kept, so "\r\n" endings leave a trailing '\r'. The split is at the "==" characters,
// not at a line holding only them, so "=== /a" leaves the path "= /a". A second "==", no
// delimiter, empty text or an incomplete UTF-8 sequence after the delimiter makes the text
// unparsable.
TEST(PendingTaskTextTest, SplitsAtTheDelimiterAndLineFeedsOnly)
{
    struct Case {
        std::string text;
        bool parsed;
        std::vector<std::string> macs;
        std::vector<std::wstring> paths;
    };
    const Case cases[] = {
        {"m1\nm2\n==\n/a\n/b c\n", true, {"m1", "m2"}, {L"/a", L"/b c"}},
        {"\n\nm1\n\n==\n\n/a\n\n", true, {"m1"}, {L"/a"}},
        {"m1\r\n==\r\n/a\r\n", true, {"m1\r"}, {L"\r", L"/a\r"}},
        {"m1 \n==\n /a", true, {"m1 "}, {L" /a"}},
        {"==", true, {}, {}},
        {"m1\n=== /a\n", true, {"m1"}, {L"= /a"}},
        {"m1\n==\n/\xC3\xA9\n", true, {"m1"}, {L"/\u00e9"}},
        {"m1\n/a\n", false, {}, {}},
        {"m1\n==\n/a\n==\n/b\n", false, {}, {}},
        {"", false, {}, {}},
        {"m1\n==\n/\xC3\n", false, {}, {}},
    };
    for (const Case& c : cases) {
        // A fresh task for each case, so a failed parse is also expected to leave both lists
        // empty.
        CPendingTask task;
        ASSERT_EQ(ParsePendingTask(c.text, task), c.parsed) << c.text;
        EXPECT_EQ(task.m_vecMacs, c.macs) << c.text;
        EXPECT_EQ(task.m_vecPaths, c.paths) << c.text;
    }
}

// Normalizing drops empty and "." components and trailing slashes, applies ".." to the component
// before it, and stops at the root, so "/../../x" gives "/x"; "...", ".b" and "c." are kept as
// names, and "\\.." is one component because only '/' separates.
TEST(PendingPathTest, TaskPathsAreMadeLexicallyNormal)
{
    struct Case {
        std::wstring path;
        std::wstring normal;
    };
    const Case cases[] = {
        {L"/data/Pics", L"/data/Pics"},     {L"/data/Pics/", L"/data/Pics"},  {L"/data/Pics/.", L"/data/Pics"},
        {L"/data/Pics/sub/..", L"/data/Pics"}, {L"//data///Pics//", L"/data/Pics"}, {L"/data/./a/../b", L"/data/b"},
        {L"/..", L"/"},                     {L"/../../x", L"/x"},             {L"/", L"/"},
        {L"/a/...", L"/a/..."},            {L"/a/.b/c.", L"/a/.b/c."},       {L"/a\\..", L"/a\\.."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LexicallyNormal(c.path), c.normal) << utf16_to_utf8(c.path);
    // So no name made from a queued folder starts with "." or "..".
    EXPECT_EQ(PendingPath(L"/data/Pics/a.jpg", LexicallyNormal(L"/data/Pics/sub/..")).m_wstrName, L"Pics/a.jpg");
    EXPECT_EQ(PendingPath(L"/data/Pics/a.jpg", LexicallyNormal(L"/data/Pics/.")).m_wstrName, L"Pics/a.jpg");
}

// ParsePendingTask keeps every line, and only CheckPendingTaskLines refuses lines, one log line
// each: the MAC and the path holding a NUL, and the two relative paths. The rest are normalized,
// so "/data/Pics/." and "/data/sub/../d.jpg" remain as "/data/Pics" and "/data/d.jpg".
TEST_F(PendingTaskFile, LinesWithANulAndRelativePathsAreRefusedOneLineEach)
{
    CPendingTask task;
    // The s suffix makes a std::string whose length includes the embedded NULs; a plain literal
    // would end at the first one.
    const std::string text = "m1\nm\0x\n==\n/data/Pics/.\n/etc/shadow\0/Pics/a.jpg\nPics/b.jpg\n./c.jpg\n/data/sub/../d.jpg\n"s;
    ASSERT_TRUE(ParsePendingTask(text, task));
    // Five paths, because the NUL line is parsed as a single path.
    ASSERT_EQ(task.m_vecPaths.size(), 5u);
    CheckPendingTaskLines(task);
    EXPECT_EQ(task.m_vecMacs, std::vector<std::string>{"m1"});
    EXPECT_EQ(task.m_vecPaths, (std::vector<std::wstring>{L"/data/Pics", L"/data/d.jpg"}));
    const std::string log = Log();
    // The NUL appears in the log as the four characters \x00.
    EXPECT_NE(log.find("  -  Queue task line is refused: m\\x00x. It holds a NUL character\n"), std::string::npos) << log;
    EXPECT_NE(log.find("  -  Queue task line is refused: /etc/shadow\\x00/Pics/a.jpg. It holds a NUL character\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("  -  Queue task line is refused: Pics/b.jpg. It is not an absolute path\n"), std::string::npos);
    EXPECT_NE(log.find("  -  Queue task line is refused: ./c.jpg. It is not an absolute path\n"), std::string::npos);
    // Four refusals in all: one MAC and three paths; the kept lines log nothing.
    EXPECT_EQ(media_test::CountOccurrences(log, "Queue task line is refused"), 4u);
}

// Control bytes and 0x7f are escaped as \r, \n, \t or \xNN, and a backslash is doubled; bytes from
// 0x80 up stay as they are. Text over the limit is cut to the limit and followed by its full
// length, e.g. 600 bytes at a limit of 512 give 512 'a' then "... (600 bytes)"; text exactly at
// the limit stays whole.
TEST(PendingTaskTextTest, LogTextIsBoundedAndEscaped)
{
    EXPECT_EQ(EscapedForLog("m1\r\n==\t\\\x01\x7f\xC3\xA9", 100), "m1\\r\\n==\\t\\\\\\x01\\x7f\xC3\xA9");
    EXPECT_EQ(EscapedForLog(std::string(600, 'a'), 512), std::string(512, 'a') + "... (600 bytes)");
    EXPECT_EQ(EscapedForLog(std::string(512, 'a'), 512), std::string(512, 'a'));
    EXPECT_EQ(EscapedForLog("", 512), "");
}

// Empty files and files of exactly nMaxPendingTaskFileSize bytes are read whole, and a successful
// read writes nothing to the log.
TEST_F(PendingTaskFile, AnOrdinaryTaskFileIsReadWhole)
{
    Write("a.dat", "m\n==\n/a\n");
    std::string text;
    ASSERT_TRUE(Read("a.dat", text));
    EXPECT_EQ(text, "m\n==\n/a\n");
    // text is reused, so the empty result shows that Read replaces its contents instead of
    // appending.
    Write("empty.dat", "");
    ASSERT_TRUE(Read("empty.dat", text));
    EXPECT_EQ(text, "");
    Write("limit.dat", std::string(nMaxPendingTaskFileSize, '\n'));
    ASSERT_TRUE(Read("limit.dat", text));
    EXPECT_EQ(text.size(), nMaxPendingTaskFileSize);
    EXPECT_EQ(Log(), "");
}

// Each file breaks one rule and gets its own logged reason: a link (even to a private 0600 file),
// mode 0602 or 0620, one byte over the size limit, a FIFO or a folder. A missing file logs "Can't
// open" instead of a refusal reason.
TEST_F(PendingTaskFile, UntrustedTaskFilesAreRefusedWithTheirReason)
{
    Write("target", "m\n==\n/secret\n", 0600);
    ASSERT_EQ(symlink((Folder() + "/target").c_str(), (Folder() + "/link.dat").c_str()), 0);
    Write("others.dat", "m\n==\n/a\n", 0602);
    Write("group.dat", "m\n==\n/a\n", 0620);
    Write("big.dat", std::string(nMaxPendingTaskFileSize + 1, '\n'));
    ASSERT_EQ(mkfifo((Folder() + "/fifo.dat").c_str(), 0644), 0);
    ASSERT_EQ(mkdir((Folder() + "/dir.dat").c_str(), 0755), 0);
    struct Case {
        std::string name;
        std::string reason;
    };
    const Case cases[] = {
        {"link.dat", "It is a symbolic link"},
        {"others.dat", "It is writable by group or others"},
        {"group.dat", "It is writable by group or others"},
        {"big.dat", "It is larger than 1048576 bytes (1048577 bytes)"},
        {"fifo.dat", "It is not a regular file"},
        {"dir.dat", "It is not a regular file"},
        {"missing.dat", ""},
    };
    for (const Case& c : cases) {
        std::string text = "before";
        EXPECT_FALSE(Read(c.name, text)) << c.name;
        // The expected line names the full path in both kinds of message.
        const std::string line = c.reason.empty() ? "Can't open queue task file. " + Folder() + "/" + c.name
                                                  : "Queue task file is refused: " + Folder() + "/" + c.name + ". " +
                                                        c.reason;
        EXPECT_NE(Log().find("  -  " + line + "\n"), std::string::npos) << Log();
    }
    // The link's target holds "/secret", and no refusal may log that content.
    EXPECT_EQ(Log().find("secret"), std::string::npos);
}

// Handing a file to another uid needs root, so the whole test is skipped for other users;
// PendingOwnershipProblem is also called directly on hand-built stat records.
TEST_F(PendingTaskFile, AFileOfAnotherUserIsRefused)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "giving a file to another user needs root";
    Write("foreign.dat", "m\n==\n/a\n");
    // A gid of -1 tells chown to leave the group as it is.
    ASSERT_EQ(chown((Folder() + "/foreign.dat").c_str(), 65534, static_cast<gid_t>(-1)), 0);
    std::string text;
    EXPECT_FALSE(Read("foreign.dat", text));
    EXPECT_NE(Log().find("Queue task file is refused: " + Folder() + "/foreign.dat. It belongs to another user (uid 65534)"),
              std::string::npos);

    // The record is zeroed, so the uid alone causes this problem.
    struct stat status = {};
    status.st_uid = 65534;
    EXPECT_EQ(PendingOwnershipProblem(status), "It belongs to another user (uid 65534)");
    // As root, uid 0 is this process's own, so a 0755 folder has no problem, while a 01777 folder
    // is refused as writable by others even though its sticky bit is set.
    status.st_uid = 0;
    status.st_mode = S_IFDIR | 0755;
    EXPECT_EQ(PendingOwnershipProblem(status), "");
    status.st_mode = S_IFDIR | 01777;
    EXPECT_EQ(PendingOwnershipProblem(status), "It is writable by group or others");
}

// ReadTaskFileBytes needs exactly the expected count: fewer bytes before end of input fail with
// "It shrank while it was read", a read error fails with the system's error text, and a full read
// succeeds.
TEST(PendingTaskBytesTest, AFileThatEndsEarlyOrFailsIsNotReadWhole)
{
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    ASSERT_EQ(write(pipeFds[1], "abc", 3), 3);
    // With the write end closed, input ends after 3 of the 10 expected bytes.
    close(pipeFds[1]);
    std::string text;
    std::string cause;
    EXPECT_FALSE(ReadTaskFileBytes(pipeFds[0], 10, text, cause));
    EXPECT_EQ(cause, "It shrank while it was read");
    close(pipeFds[0]);

    // Reading from a write-only descriptor fails with EBADF, whose text becomes the cause.
    const int writeOnly = open("/dev/null", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(writeOnly, 0);
    EXPECT_FALSE(ReadTaskFileBytes(writeOnly, 10, text, cause));
    EXPECT_EQ(cause, "Bad file descriptor");
    close(writeOnly);

    ASSERT_EQ(pipe(pipeFds), 0);
    ASSERT_EQ(write(pipeFds[1], "abcdef", 6), 6);
    // The write end is still open, so this call returns only if the read stops after the 6
    // requested bytes instead of waiting for end of input.
    EXPECT_TRUE(ReadTaskFileBytes(pipeFds[0], 6, text, cause));
    EXPECT_EQ(text, "abcdef");
    close(pipeFds[0]);
    close(pipeFds[1]);
}
