// The files a pending task offers: found below a queued folder without following links, and
// opened at their offer only while they are still the files listed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <functional>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <boost/filesystem/operations.hpp>

#include "media/support/TempDir.h"
#include "platform/Functions.h"
#include "server/PendingFile.h"
#include "server/PendingTaskWalk.h"

namespace {

using Outcome = CPendingTaskWalk::Outcome;

// Fixture that builds trees in a temporary directory and lists them the way a task does, keeping
// the listed files, their total size and the last problem message for each test to check.
class PendingWalk : public ::testing::Test {
protected:
    // Missing parent folders are created first, and the file's full path is returned.
    std::string Put(const std::string& relative, const std::string& content)
    {
        const std::string path = m_Dir.File(relative);
        boost::filesystem::create_directories(boost::filesystem::path(path).parent_path());
        media_test::WriteFile(path, content);
        return path;
    }
    std::string Folder(const std::string& relative)
    {
        boost::filesystem::create_directories(m_Dir.File(relative));
        return m_Dir.File(relative);
    }
    void Link(const std::string& target, const std::string& relative)
    {
        ASSERT_EQ(symlink(target.c_str(), m_Dir.File(relative).c_str()), 0) << relative;
    }
    // All paths go to one CPendingTaskWalk in order, so the file limit and the folders already
    // entered carry from path to path; List returns the first outcome other than eListed. The stop
    // callback here never asks to stop.
    Outcome List(const std::vector<std::string>& paths, std::size_t maxFiles = 100)
    {
        // Reset for each call, because the walk appends to the deque and adds to the size it is
        // given.
        m_Files.clear();
        m_llSize = 0;
        CPendingTaskWalk walk(maxFiles, [] { return false; });
        for (const std::string& path : paths) {
            bool isFolder = false;
            const Outcome outcome = walk.Add(utf8_to_utf16(path), m_Files, m_llSize, isFolder);
            // Copied after each path, so after a refusal it holds that path's reason.
            m_strProblem = walk.Problem();
            if (outcome != Outcome::eListed)
                return outcome;
        }
        return Outcome::eListed;
    }
    // Sorted, so the checks do not depend on the order of the walk.
    std::vector<std::string> Names() const
    {
        std::vector<std::string> names;
        for (const PendingPath& file : m_Files)
            names.push_back(utf16_to_utf8(file.m_wstrName));
        std::sort(names.begin(), names.end());
        return names;
    }

    media_test::TempDir m_Dir;
    std::deque<PendingPath> m_Files;
    std::uint64_t m_llSize = 0;
    std::string m_strProblem;
};

} // namespace

// Inside the walked folder, links to a file, to an outside folder and to a sibling folder, a FIFO
// and a socket are skipped without refusing the task. Only the three regular files are listed, one
// of them in a dot folder with an unusual suffix, and their sizes add up to 3 + 2 + 1 = 6.
TEST_F(PendingWalk, OnlyRegularFilesBelowTheFolderAreListedAndNoLinkIsFollowed)
{
    const std::string secret = Put("secret.cfg", "root only");
    Put("outside/hidden.jpg", "hidden");
    Put("Pics/a.jpg", "aaa");
    Put("Pics/sub/b.jpg", "bb");
    Put("Pics/sub/.hidden/c.jpg_tmp", "c");
    Link(secret, "Pics/secret.jpg");
    Link(m_Dir.File("outside"), "Pics/outside");
    Link("sub", "Pics/again");
    ASSERT_EQ(mkfifo(m_Dir.File("Pics/fifo.jpg").c_str(), 0644), 0);
    // Binding a Unix socket leaves a socket file in the tree for the walk to meet.
    const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", m_Dir.File("Pics/sock").c_str());
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);

    ASSERT_EQ(List({m_Dir.File("Pics")}), Outcome::eListed) << m_strProblem;
    EXPECT_EQ(Names(), (std::vector<std::string>{"Pics/a.jpg", "Pics/sub/.hidden/c.jpg_tmp", "Pics/sub/b.jpg"}));
    EXPECT_EQ(m_llSize, 6u);
    close(sock);
}

// A link or special file that the task names itself refuses the whole task, while the same kinds
// found inside a folder are only skipped. Each case names a good file first, so the refusal comes
// from the second path and the problem names that path.
TEST_F(PendingWalk, ANamedLinkOrSpecialFileIsRefused)
{
    Put("Pics/a.jpg", "a");
    Link(m_Dir.File("Pics/a.jpg"), "file-link");
    Link(m_Dir.File("Pics"), "folder-link");
    ASSERT_EQ(mkfifo(m_Dir.File("fifo").c_str(), 0644), 0);
    struct Case {
        std::string name;
        std::string problem;
    };
    const Case cases[] = {
        {"file-link", " is a symbolic link"},
        {"folder-link", " is a symbolic link"},
        {"fifo", " is neither a regular file nor a folder"},
        {"missing", "Can't read "},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(List({m_Dir.File("Pics/a.jpg"), m_Dir.File(c.name)}), Outcome::eRefused) << c.name;
        EXPECT_NE(m_strProblem.find(m_Dir.File(c.name)), std::string::npos) << m_strProblem;
        EXPECT_NE(m_strProblem.find(c.problem), std::string::npos) << m_strProblem;
    }
}

// A folder already entered, including one entered while walking its parent, adds no files again,
// so naming Pics, Pics/sub and Pics again lists only two files.
TEST_F(PendingWalk, AFolderIsEnteredOncePerTask)
{
    Put("Pics/a.jpg", "a");
    Put("Pics/sub/b.jpg", "b");
    ASSERT_EQ(List({m_Dir.File("Pics"), m_Dir.File("Pics/sub"), m_Dir.File("Pics")}), Outcome::eListed);
    EXPECT_EQ(Names(), (std::vector<std::string>{"Pics/a.jpg", "Pics/sub/b.jpg"}));
    // A file named on its own is its own entry.
    ASSERT_EQ(List({m_Dir.File("Pics"), m_Dir.File("Pics/a.jpg")}), Outcome::eListed);
    // The file named on its own is offered as "a.jpg" beside the "Pics/a.jpg" found in the folder,
    // so one file appears under two names.
    EXPECT_EQ(Names(), (std::vector<std::string>{"Pics/a.jpg", "Pics/sub/b.jpg", "a.jpg"}));
}

// With a limit of 3, exactly three files list fine; a fourth refuses the task whether it comes
// from a later path or from a folder walked afterwards.
TEST_F(PendingWalk, ATaskHoldsAtMostTheLimitOfFiles)
{
    for (const std::string name : {"1", "2", "3"})
        Put("Pics/" + name, name);
    Put("more/4", "4");
    EXPECT_EQ(List({m_Dir.File("Pics")}, 3), Outcome::eListed);
    EXPECT_EQ(m_Files.size(), 3u);
    EXPECT_EQ(List({m_Dir.File("Pics"), m_Dir.File("more/4")}, 3), Outcome::eRefused);
    EXPECT_EQ(m_strProblem, "The task holds more than 3 files");
    // Here "more" adds one file, and walking Pics then brings the count to four.
    EXPECT_EQ(List({m_Dir.File("more"), m_Dir.File("Pics")}, 3), Outcome::eRefused);
}

// The callback returns true on its eighth call, and the walk then ends with eStopped.
TEST_F(PendingWalk, TheWalkEndsWhenItIsToldToStop)
{
    for (int i = 0; i < 50; ++i)
        Put("Pics/sub" + std::to_string(i % 5) + "/" + std::to_string(i), "x");
    int looks = 0;
    CPendingTaskWalk walk(100, [&looks] { return ++looks > 7; });
    std::deque<PendingPath> files;
    std::uint64_t size = 0;
    bool isFolder = false;
    EXPECT_EQ(walk.Add(utf8_to_utf16(m_Dir.File("Pics")), files, size, isFolder), Outcome::eStopped);
    // Exactly eight calls, so the walk stops at the first true and asks no more; with fewer than
    // seven files listed after seven false answers, the callback is also asked at points other
    // than listing a file.
    EXPECT_EQ(looks, 8);
    EXPECT_LT(files.size(), 7u);
}

// Each case lists Pics/sub/b.jpg, changes the tree and then opens the listed entry. Growth in
// place still opens and shows the new content, but a link in the file's place, another file
// renamed over it, a link in place of a folder on the way or a new folder at the queued path makes
// Open fail with its own problem.
TEST_F(PendingWalk, AnOfferedFileIsOpenedOnlyWhileItIsTheFileListed)
{
    const std::string secret = Put("secret.cfg", "root only");
    Put("elsewhere/b.jpg", "elsewhere");
    struct Case {
        std::string name;
        std::function<void(const std::string& pics)> change;
        bool opens;
        std::string problem;
    };
    const Case cases[] = {
        {"unchanged", [](const std::string&) {}, true, ""},
        {"grown", [](const std::string& pics) { media_test::WriteFile(pics + "/sub/b.jpg", "longer now"); }, true, ""},
        {"replaced by a link",
         [&](const std::string& pics) {
             ASSERT_EQ(unlink((pics + "/sub/b.jpg").c_str()), 0);
             ASSERT_EQ(symlink(secret.c_str(), (pics + "/sub/b.jpg").c_str()), 0);
         },
         false, "It is a symbolic link"},
        {"replaced by another file",
         [](const std::string& pics) {
             media_test::WriteFile(pics + "/sub/b.new", "other");
             ASSERT_EQ(rename((pics + "/sub/b.new").c_str(), (pics + "/sub/b.jpg").c_str()), 0);
         },
         false, "It is no longer the file listed"},
        {"its folder replaced by a link",
         [&](const std::string& pics) {
             ASSERT_EQ(rename((pics + "/sub").c_str(), (pics + "/sub.old").c_str()), 0);
             ASSERT_EQ(symlink(m_Dir.File("elsewhere").c_str(), (pics + "/sub").c_str()), 0);
         },
         false, "A folder on its way is no longer a folder"},
        {"the queued folder replaced",
         [&](const std::string& pics) {
             ASSERT_EQ(rename(pics.c_str(), (pics + ".old").c_str()), 0);
             boost::filesystem::create_directories(pics + "/sub");
             media_test::WriteFile(pics + "/sub/b.jpg", "new");
         },
         false, "Its queued folder is no longer the folder listed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own folder, so the change made by one case cannot affect the next.
        const std::string pics = Folder("case " + c.name + "/Pics");
        Put("case " + c.name + "/Pics/sub/b.jpg", "bbb");
        ASSERT_EQ(List({pics}), Outcome::eListed);
        ASSERT_EQ(m_Files.size(), 1u);
        // The change comes after listing, as it could between a task's walk and the offer of its
        // file.
        c.change(pics);
        CPendingFile file;
        std::string problem;
        ASSERT_EQ(file.Open(m_Files[0], problem), c.opens) << problem;
        EXPECT_EQ(problem, c.problem);
        EXPECT_EQ(file.Fd() >= 0, c.opens);
        if (c.opens) {
            char bytes[16] = {};
            // Size is taken when the file is opened, so for "grown" it is the new 10 bytes, not
            // the 3 that were listed.
            EXPECT_EQ(pread(file.Fd(), bytes, sizeof(bytes), 0), static_cast<ssize_t>(file.Size()));
            EXPECT_EQ(std::string(bytes, file.Size()), c.name == "grown" ? "longer now" : "bbb");
        }
    }
    // A file the task names itself.
    Put("single.jpg", "one");
    // A file the task names itself is checked the same way: replaced by a link after listing, it
    // is refused like a file found in a folder.
    ASSERT_EQ(List({m_Dir.File("single.jpg")}), Outcome::eListed);
    ASSERT_EQ(unlink(m_Dir.File("single.jpg").c_str()), 0);
    Link(secret, "single.jpg");
    CPendingFile file;
    std::string problem;
    EXPECT_FALSE(file.Open(m_Files[0], problem));
    EXPECT_EQ(problem, "It is a symbolic link");
}
