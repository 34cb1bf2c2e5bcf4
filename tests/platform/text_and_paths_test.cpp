/*
 * Checks the platform helpers for UTF-8 conversion, splitting and replacing text, small bounded
 * C-style copies and the fixed install paths. The UTF-8 tests also redirect the log to check what
 * a failed conversion writes. The path tests depend on where the executable lies and on a prefix
 * read once per process.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "platform/Functions.h"
#include "platform/Log.h"

TEST(Utf8, DecodesAndEncodesCodePoints)
{
    // The largest four-byte case, far above the 16-bit range, held as one wchar_t.
    EXPECT_EQ(utf8_to_utf16("\xF4\x8F\xBF\xBD"), std::wstring(1, static_cast<wchar_t>(0x10FFFD)));
    EXPECT_EQ(utf8_to_utf16(""), L"");
    struct Case {
        wchar_t codePoint;
        std::string bytes;
    } cases[] = {{0x3042, "\xE3\x81\x82"}, {0x1000, "\xE1\x80\x80"}, {0x10000, "\xF0\x90\x80\x80"}, {L'a', "a"}};
    for (const Case& c : cases) {
        EXPECT_EQ(utf16_to_utf8(std::wstring(1, c.codePoint)), c.bytes);
        EXPECT_EQ(utf8_to_utf16(c.bytes), std::wstring(1, c.codePoint));
    }
}

TEST(Utf8, InvalidInputGivesEmptyAndLogsNoInputBytes)
{
    char pattern[] = "/tmp/korvel-utf-XXXXXX";
    std::string dir = mkdtemp(pattern);
    CKRLog::SetLogFileName(dir + "/utf.log");
    // Each input is malformed UTF-8 after the word secret, and each gives an empty result.
    for (const std::string& bad : {std::string("secret\xC3"), std::string("secret\xFFpw"), std::string("secret\xED\xA0\x80")})
        EXPECT_EQ(utf8_to_utf16(bad), L"");
    std::ifstream in(dir + "/utf.log");
    std::stringstream log;
    log << in.rdbuf();
    EXPECT_EQ(log.str().find("secret"), std::string::npos) << log.str();
    // For "secret\xC3" the input is 7 bytes long and the cut-off sequence starts at offset 6; the
    // log gives these numbers but none of the bytes.
    EXPECT_NE(log.str().find("Can't convert to wstring from sting. Length: 7, invalid byte at offset 6"), std::string::npos)
        << log.str();
    EXPECT_EQ(std::system(("rm -rf " + dir).c_str()), 0);
}

TEST(Utf8, CodePointAboveRangeRaises)
{
    // 0x110000 is one past the highest Unicode code point, so encoding it throws.
    EXPECT_ANY_THROW(utf16_to_utf8(std::wstring(1, static_cast<wchar_t>(0x110000))));
}

TEST(Text, SplitReplaceCompare)
{
    // Without the keep flag empty fields are dropped; with it, "a,,b" keeps the empty middle field
    // and "a," keeps a trailing one.
    EXPECT_EQ(Split(L"a,,b", L",", false), (std::vector<std::wstring>{L"a", L"b"}));
    EXPECT_EQ(Split(L"a,,b", L",", true), (std::vector<std::wstring>{L"a", L"", L"b"}));
    EXPECT_EQ(Split(L"", L",", true), (std::vector<std::wstring>{L""}));
    EXPECT_TRUE(Split(L"", L",", false).empty());
    EXPECT_EQ(Split(L"a,", L",", true), (std::vector<std::wstring>{L"a", L""}));
    EXPECT_EQ(Split(L"a,b", L"", false), (std::vector<std::wstring>{L"a,b"}));
    EXPECT_EQ(Split(L"x==y", L"==", false), (std::vector<std::wstring>{L"x", L"y"}));

    std::string narrow = "aaaa";
    // Replacement goes left to right without rescanning what it inserted: "aaaa" becomes "aa", and
    // replacing "b" with "bb" ends instead of growing for ever.
    ReplaceAll(narrow, "aa", "a");
    EXPECT_EQ(narrow, "aa");
    std::wstring wide = L"abab";
    ReplaceAll(wide, L"b", L"bb");
    EXPECT_EQ(wide, L"abbabb");
    // An empty pattern leaves the string unchanged.
    ReplaceAll(wide, L"", L"x");
    EXPECT_EQ(wide, L"abbabb");
    // Replace changes only the first match and reports whether there was one.
    EXPECT_TRUE(Replace(wide, L"bb", L"c"));
    EXPECT_EQ(wide, L"acabb");
    EXPECT_FALSE(Replace(wide, L"z", L"c"));

    EXPECT_TRUE(stringsEqualCaseInsensitive("Run", "rUN"));
    EXPECT_FALSE(stringsEqualCaseInsensitive("Run", "Run "));
    // Case folding covers ASCII only, so two bytes that differ in case outside ASCII still count
    // as different.
    EXPECT_FALSE(stringsEqualCaseInsensitive("\xC3\xA9", "\xC3\x89"));

    EXPECT_EQ(MakeClearPath(L":nopm:a/:nopm:b"), L"a/b");

    char buffer[4];
    // A 4-byte buffer holds "-12" and its terminator; "1234" needs 5 bytes and is refused.
    EXPECT_TRUE(BrennickItoa(buffer, 4, -12));
    EXPECT_STREQ(buffer, "-12");
    EXPECT_FALSE(BrennickItoa(buffer, 4, 1234));
    // A null source and a destination smaller than the count give two different nonzero codes;
    // copying "ab" with its terminator into 4 bytes gives 0.
    EXPECT_EQ(BrennickMemcpy_s(buffer, 4, nullptr, 1), 22);
    EXPECT_EQ(BrennickMemcpy_s(buffer, 2, "abc", 3), 34);
    EXPECT_EQ(BrennickMemcpy_s(buffer, 4, "ab", 3), 0);
}

TEST(Paths, FilesBesideTheExecutable)
{
    std::string exe = GetExecutablePath();
    ASSERT_FALSE(exe.empty());
    std::string dir = exe.substr(0, exe.rfind('/') + 1);
    EXPECT_EQ(GenerateLocalFileFullName("x.log"), dir + "x.log");
    EXPECT_EQ(GetFirstRunMarkerPath(), dir + "www/fr.dat");
    EXPECT_EQ(NormalizePath("a\\b\\c"), "a/b/c");
}

TEST(Paths, PrefixIsReadOnce)
{
    // The test runs without the variable first, then sets it: the first reading stands.
    unsetenv("KORVELSYNC_PREFIX");
    const std::string before = GetInstallPrefix();
    setenv("KORVELSYNC_PREFIX", "/tmp/other", 1);
    EXPECT_EQ(GetInstallPrefix(), before);
    // These paths stay the same whatever the prefix variable holds.
    EXPECT_EQ(std::wstring(GetAllUsersApplicationPath()), L"/etc/korvelsync");
    EXPECT_EQ(GetDefaultMainFolderPathW(), L"/media/KORVELSyncStorage/");
    EXPECT_EQ(GetPidFilePath(), "/var/run/korvelsync.pid");
    unsetenv("KORVELSYNC_PREFIX");
}
