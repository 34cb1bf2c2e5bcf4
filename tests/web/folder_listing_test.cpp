/*
 * Calls the folder listing helpers directly on trees built under a fresh temporary folder per
 * test. Folder and File make one entry each, so a parent must exist before its children, and
 * TearDown removes the root.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "web/HttpServFuncs.h"

namespace {

class FolderListingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/korvel-web-list-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        m_root = pattern;
    }
    void TearDown() override { EXPECT_EQ(std::system(("rm -rf '" + m_root + "'").c_str()), 0); }

    std::string Folder(const std::string& relative) const
    {
        std::string path = m_root + "/" + relative;
        mkdir(path.c_str(), 0755);
        return path;
    }
    void File(const std::string& relative) const { std::ofstream(m_root + "/" + relative) << "x"; }

    std::string m_root;
};

// Counts /proc/self/fd entries, including '.', '..' and opendir's own descriptor. These extras are
// the same in every call, so two counts compare.
int OpenDescriptors()
{
    int count = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (readdir(dir))
            ++count;
        closedir(dir);
    }
    return count;
}

TEST_F(FolderListingTest, SubFoldersSortedWithoutCaseAndNonAsciiFirst)
{
    Folder("top");
    Folder("top/b");
    Folder("top/A");
    Folder("top/c");
    Folder("top/c/deeper");
    Folder("top/\xc3\xa9t\xc3\xa9");
    Folder("top/it's 100%");
    File("top/file.txt");
    File("top/c/only-a-file");

    // A name whose first byte is above 0x7f sorts first. Only c counts as having sub-folders,
    // because a file inside does not count.
    EXPECT_EQ("[{DirectoryName:'\xc3\xa9t\xc3\xa9',HasSubDirs:'0'},{DirectoryName:'A',HasSubDirs:'0'},"
              "{DirectoryName:'b',HasSubDirs:'0'},{DirectoryName:'c',HasSubDirs:'1'},"
              "{DirectoryName:'it\\'s 100%',HasSubDirs:'0'}]",
              GetSubfolderJSONLnx(m_root + "/top"));
}

TEST_F(FolderListingTest, FilesOnlyRegularOnesHiddenIncluded)
{
    Folder("f");
    File("f/z.txt");
    File("f/B.txt");
    File("f/.hidden");
    File("f/a'quote");
    Folder("f/sub");

    // Only regular files are listed, hidden ones included. They are in case-free order, with the
    // quote escaped.
    EXPECT_EQ("[{FileName:'.hidden'},{FileName:'a\\'quote'},{FileName:'B.txt'},{FileName:'z.txt'}]",
              getFileListJSONLnx(m_root + "/f"));
}

TEST_F(FolderListingTest, SymbolicLinksAreNeitherFoldersNorFiles)
{
    Folder("target");
    Folder("target/inner");
    Folder("links");
    File("links/plain");
    ASSERT_EQ(0, symlink((m_root + "/target").c_str(), (m_root + "/links/to-folder").c_str()));
    ASSERT_EQ(0, symlink((m_root + "/links/plain").c_str(), (m_root + "/links/to-file").c_str()));

    // Links are listed as neither folders nor files, so the link folder counts as having no
    // sub-folders.
    EXPECT_EQ("[]", GetSubfolderJSONLnx(m_root + "/links"));
    EXPECT_EQ("[{FileName:'plain'}]", getFileListJSONLnx(m_root + "/links"));
    bool notADirectory = false;
    EXPECT_FALSE(IsDirHasSubDirsLnx(m_root + "/links", notADirectory));
}

TEST_F(FolderListingTest, EmptyAndUnopenableFolders)
{
    Folder("empty");
    File("a-file");
    EXPECT_EQ("[]", GetSubfolderJSONLnx(m_root + "/empty"));
    EXPECT_EQ("[]", getFileListJSONLnx(m_root + "/empty"));
    // An absent path, a file and an empty string all give an empty string, while an empty folder
    // gives '[]'.
    for (const std::string& path : {m_root + "/absent", m_root + "/a-file", std::string()}) {
        SCOPED_TRACE(path);
        EXPECT_EQ("", GetSubfolderJSONLnx(path));
        EXPECT_EQ("", getFileListJSONLnx(path));
    }
}

TEST_F(FolderListingTest, HasSubDirsReportsNotADirectoryOnlyForFiles)
{
    Folder("d");
    Folder("d/sub");
    Folder("leaf");
    File("a-file");

    struct Case {
        std::string path;
        bool flagBefore;
        bool result;
        bool flagAfter;
    } cases[] = {
        {m_root + "/d", true, true, true},
        {m_root + "/leaf", true, false, true},
        {m_root + "/a-file", false, false, true},
        {m_root + "/absent", true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        bool notADirectory = c.flagBefore;
        EXPECT_EQ(c.result, IsDirHasSubDirsLnx(c.path, notADirectory));
        EXPECT_EQ(c.flagAfter, notADirectory);
    }
}

TEST_F(FolderListingTest, RepeatedListingsLeaveNoHandleOpen)
{
    Folder("d");
    Folder("d/sub");
    File("d/file");
    const int before = OpenDescriptors();
    for (int i = 0; i < 300; ++i) {
        GetSubfolderJSONLnx(m_root + "/d");
        getFileListJSONLnx(m_root + "/d");
    }
    EXPECT_EQ(before, OpenDescriptors());
}

TEST(StrNoCaseLessThan, ComparesLoweredSignedBytes)
{
    // Both sides are lowered, then compared as signed bytes. '_' (95) is less than 'a' (97) but
    // 'z' (122) is not, and a lead byte 0xc3 is negative, so it comes first.
    struct Case {
        std::string a;
        std::string b;
        bool less;
    } cases[] = {
        {"a", "B", true},   {"B", "a", false},    {"abc", "ABC", false}, {"ABC", "abc", false},
        {"ab", "abc", true}, {"abc", "ab", false}, {"_", "A", true},     {"Z", "_", false},
        {"\xc3\xa9", "A", true}, {"A", "\xc3\xa9", false}, {"", "a", true}, {"", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.a + " < " + c.b);
        EXPECT_EQ(c.less, strNoCaseLessThan(c.a, c.b));
    }
}

TEST(GetListOfFixedDrives, TheOneRoot) { EXPECT_EQ(std::vector<std::string>{"/"}, GetListOfFixedDrives()); }

} // namespace
