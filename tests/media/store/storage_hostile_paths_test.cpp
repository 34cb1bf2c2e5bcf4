/*
 * Builds a main folder M whose entries include symbolic links that lead outside it, next to an
 * outside folder holding files. It then calls every surveyor operation that takes a device name or
 * a device file with names and relative paths that could reach beyond M. Snapshot records every
 * entry outside M before and after, and the two records must match. Rejected input yields an empty
 * path, 1003 or false. A few harmless forms, such as a leading separator or a link that stays
 * inside M, must still be accepted.
 */
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include <boost/filesystem/operations.hpp>

#include "media/store/FileSurveyor.h"
#include "support/TempDir.h"
#include "support/TempLog.h"

namespace fs = boost::filesystem;
using media_test::ReadFile;
using media_test::TempDir;
using media_test::WriteFile;

namespace {

::testing::Environment* const g_log = ::testing::AddGlobalTestEnvironment(new media_test::TempLog);

// Everything below root except the subtree main: kind, size, content, link target, time.
std::map<std::string, std::string> Snapshot(const fs::path& root, const fs::path& main)
{
    // Keyed by full path, so any entry that is added, removed or changed outside M shows up as a
    // map difference.
    std::map<std::string, std::string> entries;
    for (fs::recursive_directory_iterator it(root), end; it != end; ++it) {
        const fs::path p = it->path();
        // Skips M and everything under it, because the operations are allowed to change things
        // there.
        if (p == main) {
            it.disable_recursion_pending();
            continue;
        }
        // Uses symlink_status, so a link is described by its own target text rather than by what
        // it points to.
        const fs::file_status status = fs::symlink_status(p);
        std::ostringstream description;
        description << status.type() << ' ';
        if (fs::is_symlink(status))
            description << fs::read_symlink(p).string();
        else if (fs::is_regular_file(status))
            description << fs::file_size(p) << ' ' << fs::last_write_time(p) << ' ' << ReadFile(p.string());
        entries[p.string()] = description.str();
    }
    return entries;
}

// Sets the fields directly, so the path keeps exactly the given bytes, such as a ":nopm:" marker
// or an embedded NUL.
CMediaFile RawFile(const std::string& relative, int type)
{
    CMediaFile file;
    file.m_Path = relative;
    file.m_FileType = type;
    return file;
}

CMediaFile DeviceFile(const std::wstring& relative, int type)
{
    // Builds through the wide-string constructor, as files from a device arrive; the date is fixed
    // and not used by these checks.
    return CMediaFile(relative, "2024-03-01 10:20:30", type, 0);
}

} // namespace

TEST(StorageHostilePaths, NothingOutsideTheMainFolderChanges)
{
    TempDir scratch;
    const fs::path s = scratch.Path();
    const fs::path main = s / "M";
    const fs::path outside = s / "outside";
    fs::create_directories(outside / "dir");
    WriteFile((outside / "secret.txt").string(), "secret");
    WriteFile((outside / "dir" / "a.jpg").string(), "outside photo");
    fs::create_directories(main / "Phone" / "Custom");
    fs::create_directories(main / "Victim" / "Custom");
    fs::create_directories(main / "Phone2");
    // Links out of M at device level, at type-folder level, inside a custom sub-folder and as a
    // dangling file link. They cover each depth at which a composed path could leave M.
    fs::create_symlink(outside, main / "Linked");
    fs::create_symlink(outside, main / "Phone" / "Photo");
    fs::create_symlink(outside, main / "Phone" / "Custom" / "out");
    fs::create_symlink(outside / "new.txt", main / "Phone" / "Custom" / "dangling.txt");
    fs::create_symlink(outside, main / "Victim" / "Custom" / "out");
    // Victim holds only links out of M, so deleting it later shows that deletion removes the links
    // and not their targets.
    fs::create_symlink(outside / "secret.txt", main / "Victim" / "Custom" / "secret.txt");
    fs::create_symlink(main / "Phone2", main / "Inner"); // a link that stays inside M
    const std::map<std::string, std::string> before = Snapshot(s, main);

    CFileSurveyor& surveyor = CFileSurveyor::Instance();
    surveyor.SetMainFolder(main);

    // Names that are not one plain folder element: dot names, separators, absolute paths, an
    // embedded NUL, a link out of M, more than 255 characters and a lone surrogate.
    const std::wstring hostileNames[] = {
        L"..", L".", L"", L"a/b", L"../outside", L"/", L"/tmp", std::wstring(L"Pho\0ne", 6), L"Linked",
        std::wstring(300, L'n'), std::wstring(1, static_cast<wchar_t>(0xD800)),
    };
    for (const std::wstring& name : hostileNames) {
        // The length is part of the label because the embedded NUL would cut the printed name
        // short.
        const std::string label = std::to_string(name.size()) + " " + CFileSurveyor::PathFromWide(name).string();
        EXPECT_TRUE(surveyor.GetDeviceFolderPath(name).empty()) << label;
        EXPECT_EQ(surveyor.CheckDeviceStorage(name), 1003) << label;
        EXPECT_FALSE(surveyor.RenameDevice(name, L"Renamed")) << label;
        // Each hostile name is also tried as the target of a rename from a valid folder.
        EXPECT_FALSE(surveyor.RenameDevice(L"Phone2", name)) << label;
        EXPECT_EQ(surveyor.UnlinkDevice(CSyncDevice(name, "m"), false), 1003) << label;
        EXPECT_EQ(surveyor.UnlinkDevice(CSyncDevice(name, "m"), true), 1003) << label;
        EXPECT_TRUE(surveyor.GetDeviceFilePath(name, DeviceFile(L"a.jpg", eFileTypePhoto)).empty()) << label;
    }

    // Relative paths that climb out through "..", hide ".." behind the ":nopm:" marker, carry a
    // NUL, name no file, or pass through a link that leaves M.
    const CMediaFile hostileFiles[] = {
        DeviceFile(L"../x.jpg", eFileTypePhoto),
        DeviceFile(L"../x.jpg", eFileTypeCustom),
        DeviceFile(L"x/../../c", eFileTypeCustom),
        DeviceFile(L"a/..", eFileTypeSyncFolder),
        DeviceFile(L"..", eFileTypeVideo),
        DeviceFile(L".:nopm:./x", eFileTypeCustom),  // ".." once the marker is gone
        RawFile(".:nopm:./x", eFileTypeCustom),      // the same, marker still in the text
        RawFile("..:nopm:", eFileTypePhoto),
        RawFile(std::string("docs\0/a.txt", 11), eFileTypeCustom),
        RawFile(std::string("a.jpg\0", 6), eFileTypePhoto),
        DeviceFile(L"", eFileTypeCustom),
        DeviceFile(L"", eFileTypePhoto),
        DeviceFile(L"DCIM/", eFileTypePhoto),
        DeviceFile(L"docs/", eFileTypeCustom),
        DeviceFile(L"docs/.", eFileTypeSyncFolder),
        DeviceFile(L".", eFileTypeCustom),
        DeviceFile(L"/", eFileTypeSyncFolder),
        DeviceFile(L"a.jpg", eFileTypePhoto),             // Photo is a link out of M
        DeviceFile(L"out/x.txt", eFileTypeCustom),        // a sub-folder links out
        DeviceFile(L"out/dir/a.jpg", eFileTypeCustom),
        DeviceFile(L"dangling.txt", eFileTypeCustom),     // a link to a file yet to be made outside
    };
    for (const CMediaFile& file : hostileFiles)
        EXPECT_TRUE(surveyor.GetDeviceFilePath(L"Phone", file).empty()) << file.m_Path << " " << file.m_FileType;

    // A leading separator stays below the type folder; a link inside M may be followed.
    EXPECT_EQ(surveyor.GetDeviceFilePath(L"Phone", DeviceFile(L"/a/b.txt", eFileTypeSyncFolder)),
              main / "Phone" / "Sync Folder" / "a" / "b.txt");
    // "." elements are kept as written, since they cannot leave the type folder.
    EXPECT_EQ(surveyor.GetDeviceFilePath(L"Phone", DeviceFile(L"sub/./c.txt", eFileTypeCustom)),
              main / "Phone" / "Custom" / "sub/./c.txt");
    // Inner is a link, but it leads to Phone2 inside M, so it is accepted as a device folder.
    EXPECT_EQ(surveyor.GetDeviceFolderPath(L"Inner"), main / "Inner");
    EXPECT_EQ(surveyor.CheckDeviceStorage(L"Inner"), 0);

    // Deleting a device folder removes links, never what they lead to.
    EXPECT_EQ(surveyor.UnlinkDevice(CSyncDevice(L"Victim", "m"), true), 0);
    // Checks the entry itself, so a remaining link named Victim would also fail.
    EXPECT_FALSE(fs::exists(fs::symlink_status(main / "Victim")));

    // The outside files, links and times must match the snapshot taken before any call.
    EXPECT_EQ(Snapshot(s, main), before);
}
