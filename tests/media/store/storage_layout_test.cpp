/*
 * Checks how CFileSurveyor maps device names and device-relative file paths to paths below the
 * main folder. Type folders decide which part of the relative path is kept. Device names must be
 * single folder elements, and composed paths are UTF-8 whatever the locale. The helpers for
 * derived names are also covered: " - Copy" stems, "_tmp" files, dated aside names, free names
 * chosen against existing entries, and hidden or temporary name tests. Most checks call static
 * members; one uses the shared instance with a temporary main folder.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include <boost/filesystem/operations.hpp>

#include "media/store/FileSurveyor.h"
#include "support/TempDir.h"
#include "support/TempLog.h"

namespace fs = boost::filesystem;
using media_test::TempDir;
using media_test::WriteFile;

namespace {

::testing::Environment* const g_log = ::testing::AddGlobalTestEnvironment(new media_test::TempLog);

// Builds a device file through the wide-string constructor with a fixed date; only the path and
// type matter here.
CMediaFile File(const std::wstring& path, int type) { return CMediaFile(path, "2024-03-01 10:20:30", type, 0); }

} // namespace

TEST(StorageLayout, TypeFoldersAndPathsInsideTheDeviceFolder)
{
    // Photo, screenshot and video files keep only their file name. Custom and sync-folder files
    // keep the whole relative path, without a leading separator or a ":nopm:" marker. The type
    // values 256, 0 and 3 are all expected to land in Photo with the file name alone.
    struct Case {
        int type;
        std::wstring relative;
        std::string expected;
    } cases[] = {
        {eFileTypePhoto, L"DCIM/Camera/a.jpg", "Photo/a.jpg"},
        {eFileTypeScreenshot, L"Pictures/s.png", "Screenshot/s.png"},
        {eFileTypeVideo, L"v.mp4", "Video/v.mp4"},
        {eFileTypeCustom, L"docs/2019/a.pdf", "Custom/docs/2019/a.pdf"},
        {eFileTypeSyncFolder, L"docs/b.txt", "Sync Folder/docs/b.txt"},
        {eFileTypeSyncFolder, L"/a/b.txt", "Sync Folder/a/b.txt"},
        {eFileTypeCustom, L"Photos/:nopm:IMG_1.jpg", "Custom/Photos/IMG_1.jpg"},
        {256, L"x/y/z.jpg", "Photo/z.jpg"},
        {0, L"z.jpg", "Photo/z.jpg"},
        {3, L"q/z.jpg", "Photo/z.jpg"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CFileSurveyor::GetFilePathInDeviceFolder(File(c.relative, c.type)).string(), c.expected)
            << c.type;
}

TEST(StorageLayout, ComposedPathsStayBelowTheTypeFolder)
{
    // Paths are UTF-8 whatever the process locale says; a locale that is not installed makes
    // every conversion through it throw.
    setenv("LC_ALL", "xx_XX.UTF-8", 1);
    setenv("LANG", "xx_XX.UTF-8", 1);
    TempDir dir;
    CFileSurveyor& surveyor = CFileSurveyor::Instance();
    // The trailing separator on the main folder must not give a double slash in composed paths.
    surveyor.SetMainFolder(fs::path(dir.Path() + "/M/"));
    EXPECT_EQ(surveyor.GetDeviceFolderPath(L"Phone").string(), dir.Path() + "/M/Phone");
    EXPECT_EQ(surveyor.GetDeviceFilePath(L"Phone", File(L"/a/b.txt", eFileTypeSyncFolder)).string(),
              dir.Path() + "/M/Phone/Sync Folder/a/b.txt");
    EXPECT_EQ(surveyor.GetDeviceFilePath(L"Phone", File(L"DCIM/Camera/a.jpg", eFileTypePhoto)).string(),
              dir.Path() + "/M/Phone/Photo/a.jpg");
    // The expected text is the UTF-8 encoding of the wide device name and file name.
    EXPECT_EQ(surveyor.GetDeviceFilePath(L"Телефон", File(L"ü.jpg", eFileTypePhoto)).string(),
              dir.Path() + "/M/\xD0\xA2\xD0\xB5\xD0\xBB\xD0\xB5\xD1\x84\xD0\xBE\xD0\xBD/Photo/\xC3\xBC.jpg");
    // A relative path that climbs above the type folder gives an empty path instead of one outside
    // it.
    EXPECT_TRUE(surveyor.GetDeviceFilePath(L"Phone", File(L"x/../../c", eFileTypeCustom)).empty());
}

TEST(StorageLayout, FolderNamesAreSingleElements)
{
    // Dots alone beyond "." and "..", spaces, parentheses, a backslash and non-ASCII letters are
    // all accepted in a folder name.
    for (const wchar_t* name : {L"Phone", L"My phone (2)", L".hidden", L"...", L"a\\b", L"Ærø"})
        EXPECT_TRUE(CFileSurveyor::IsFolderName(name)) << CFileSurveyor::PathFromWide(name).string();
    const std::wstring nul(L"a\0b", 3);
    const std::wstring invalidCodePoint(1, static_cast<wchar_t>(0x110000));
    // Rejected: empty, "." and "..", anything with a slash, an embedded NUL, a value past the last
    // Unicode code point, and 256 characters.
    for (const std::wstring& name :
         {std::wstring(), std::wstring(L"."), std::wstring(L".."), std::wstring(L"a/b"), std::wstring(L"/"), nul,
          invalidCodePoint, std::wstring(256, L'x')})
        EXPECT_FALSE(CFileSurveyor::IsFolderName(name)) << name.size();
    // The limit counts UTF-8 bytes: 255 single-byte characters pass, while 128 two-byte characters
    // (256 bytes) do not.
    EXPECT_TRUE(CFileSurveyor::IsFolderName(std::wstring(255, L'x')));
    EXPECT_FALSE(CFileSurveyor::IsFolderName(std::wstring(128, L'\u00e9'))); // 256 bytes in UTF-8
}

TEST(StorageLayout, AppendStemKeepsTheFolderAndTheExtension)
{
    // The suffix goes before the last extension only. A leading-dot name like ".nomedia" is all
    // extension with an empty stem. "." and ".." have no extension, and dots in folder names are
    // ignored.
    struct Case {
        const char* path;
        const char* expected;
    } cases[] = {
        {"d/a.jpg", "d/a - Copy.jpg"},        {"d/a.tar.gz", "d/a.tar - Copy.gz"},
        {"d/README", "d/README - Copy"},      {"d/.nomedia", "d/ - Copy.nomedia"},
        {"d/..", "d/.. - Copy"},              {"d/.", "d/. - Copy"},
        {"a.b.c/file", "a.b.c/file - Copy"},  {"plain", "plain - Copy"},
        {"/abs/x.", "/abs/x - Copy."},
    };
    for (const Case& c : cases) {
        fs::path p(c.path);
        CFileSurveyor::AppendStem(p, CFileSurveyor::strCopySuffix);
        EXPECT_EQ(p.string(), c.expected);
    }
}

TEST(StorageLayout, DerivedNames)
{
    // The temporary name appends "_tmp" after the full file name, extension included.
    EXPECT_EQ(CFileSurveyor::GetTmpFilePath("d/a.jpg").string(), "d/a.jpg_tmp");
    // The aside name inserts " - YYYYMMDD_HHMMSS" before the extension. For 1400000000 seconds the
    // result is 2014-05-13 16:53:20, the UTC time of that count.
    EXPECT_EQ(CFileSurveyor::GetAsidePath("d/IMG_1.jpg", CSyncDate("2024-03-01 10:20:30")).string(),
              "d/IMG_1 - 20240301_102030.jpg");
    EXPECT_EQ(CFileSurveyor::GetAsidePath("d/IMG_1.jpg", CSyncDate(1400000000L)).string(),
              "d/IMG_1 - 20140513_165320.jpg");
    // An empty path gives a fixed placeholder name instead of an empty string.
    EXPECT_EQ(CFileSurveyor::GetFileName(fs::path()), L"unknown_filename");
    EXPECT_EQ(CFileSurveyor::GetFileName("a/b/\xC3\xA9.txt"), L"\u00e9.txt");
}

TEST(StorageLayout, UniqueNamesSkipEveryExistingEntry)
{
    TempDir dir;
    const std::string d = dir.Path();
    WriteFile(d + "/a.tar.gz", "1");
    WriteFile(d + "/README", "1");
    WriteFile(d + "/README - Copy", "1");
    fs::create_directory(d + "/.nomedia");
    // A dangling link still takes the name, so it must be skipped like a real file.
    fs::create_symlink(d + "/nowhere", d + "/dangling.jpg"); // an entry even though it leads nowhere
    EXPECT_EQ(CFileSurveyor::GetUniqueFilePath(d + "/a.tar.gz").string(), d + "/a.tar - Copy.gz");
    // "README - Copy" is also taken, so the suffix is applied a second time.
    EXPECT_EQ(CFileSurveyor::GetUniqueFilePath(d + "/README").string(), d + "/README - Copy - Copy");
    EXPECT_EQ(CFileSurveyor::GetUniqueFilePath(d + "/.nomedia").string(), d + "/ - Copy.nomedia");
    EXPECT_EQ(CFileSurveyor::GetUniqueFilePath(d + "/dangling.jpg").string(), d + "/dangling - Copy.jpg");
    // A free name is returned unchanged.
    EXPECT_EQ(CFileSurveyor::GetUniqueFilePath(d + "/free.jpg").string(), d + "/free.jpg");
}

TEST(StorageLayout, HiddenAndTemporaryNames)
{
    // Hidden means the last element starts with a dot; "." and ".." and the empty name are not
    // hidden.
    EXPECT_TRUE(CFileSurveyor::FileIsHidden("x/.nomedia"));
    EXPECT_TRUE(CFileSurveyor::FileIsHidden(".a.jpg"));
    for (const char* name : {"x/..", "x/.", "a.b", "x/a.b", ""})
        EXPECT_FALSE(CFileSurveyor::FileIsHidden(name)) << name;
    // A temporary name ends in "_tmp" and has at least one character before it.
    EXPECT_TRUE(CFileSurveyor::IsTmpFile(L"photo.jpg_tmp"));
    EXPECT_TRUE(CFileSurveyor::IsTmpFile(L"a_tmp"));
    EXPECT_FALSE(CFileSurveyor::IsTmpFile(L"_tmp"));
    EXPECT_FALSE(CFileSurveyor::IsTmpFile(L"tmp"));
    EXPECT_FALSE(CFileSurveyor::IsTmpFile(L"photo_tmp.jpg"));
}
