/*
 * Exercises the shared CFileSurveyor instance on a main folder M and the per-device folders below
 * it, each test using a fresh temporary folder. Start-up is tested by copying this test binary
 * into that folder. The copy runs only StorageStartUpInCopy, getting M and the expected number of
 * storage-lost reports through environment variables. The parent then checks the copy's exit
 * status and the files left behind. Because the surveyor is one instance for the whole process,
 * each test sets the main folder again, and the fixture detaches the event receiver when the test
 * ends.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/filesystem/operations.hpp>

#include "common/ChildProcess.h"
#include "media/store/FileSurveyor.h"
#include "media/store/StorageEvents.h"
#include "platform/Functions.h"
#include "support/TempDir.h"
#include "support/TempLog.h"

namespace fs = boost::filesystem;
using media_test::TempDir;
using media_test::WriteFile;

namespace {

::testing::Environment* const g_log = ::testing::AddGlobalTestEnvironment(new media_test::TempLog);

// Environment variables through which the parent passes the main folder and the expected number of
// SetStorageLost calls to the copy.
const char* const kMainVariable = "KORVEL_TEST_STORAGE_MAIN";
const char* const kLostVariable = "KORVEL_TEST_STORAGE_LOST_CALLS";

// Records the storage-lost reports the surveyor makes, so the copy can compare their count and
// last value with what the parent expects.
class RecordingEvents : public CStorageEvents {
public:
    void SetStorageLost(bool lost) override
    {
        ++m_nCalls;
        m_bLast = lost;
    }
    int m_nCalls = 0;
    bool m_bLast = false;
};

// The first-run marker lies beside the running executable, so start-up runs in a copy of
// this program inside a temporary folder. Returns the copy's exit status, or -1 when it did not
// exit by itself within a minute.
int RunInitializeInCopy(const TempDir& dir, const fs::path& main, int expectedLostCalls)
{
    const std::string copy = dir.File("storage_folder_test");
    // The copy is placed inside the temporary folder so that the marker it looks for beside itself
    // is the one this test writes.
    fs::copy_file(GetExecutablePath(), copy, fs::copy_options::overwrite_existing);
    // Gives the owner execute permission, so the copy can be started with execl.
    fs::permissions(copy, fs::perms::owner_all);
    const pid_t pid = fork();
    if (pid == 0) {
        setenv(kMainVariable, main.c_str(), 1);
        setenv(kLostVariable, std::to_string(expectedLostCalls).c_str(), 1);
        // The filter limits the copy to the start-up test, so it neither recurses into StartUp nor
        // reruns the other tests.
        execl(copy.c_str(), copy.c_str(), "--gtest_filter=StorageStartUpInCopy.*", static_cast<char*>(nullptr));
        // Reached only if execl fails; status 127 makes the caller's expectation of 0 fail.
        _exit(127);
    }
    const int status = testing_support::WaitForChild(pid, 60000);
    // Gives -1 for a timeout or a signal, so only a normal exit with 0 counts as passing.
    return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class StorageFolder : public ::testing::Test {
protected:
    // M is only named here, not created, so each test starts with the main folder missing.
    void SetUp() override
    {
        m_main = fs::path(m_dir.Path()) / "M";
        m_surveyor.SetMainFolder(m_main);
    }
    // Detaches the receiver, because the singleton outlives the test and would keep a pointer to a
    // destroyed object.
    void TearDown() override { m_surveyor.SetStorageEvents(nullptr); }

    TempDir m_dir;
    fs::path m_main;
    CFileSurveyor& m_surveyor = CFileSurveyor::Instance();
};

} // namespace

TEST(StorageStartUpInCopy, Initialize)
{
    const char* main = std::getenv(kMainVariable);
    // In the ordinary test run the variable is unset, so this test does nothing outside the copy.
    if (!main)
        GTEST_SKIP() << "runs in a copy started by StorageFolder.StartUp";
    RecordingEvents events;
    CFileSurveyor& surveyor = CFileSurveyor::Instance();
    surveyor.SetStorageEvents(&events);
    surveyor.SetMainFolder(main);
    surveyor.Initialize();
    // The expected count comes from the parent: 0 when M is created or already present, 1 when a
    // later run finds it missing.
    EXPECT_EQ(events.m_nCalls, std::atoi(std::getenv(kLostVariable)));
    // The last value is checked only when a report was made, since m_bLast keeps its default false
    // otherwise.
    if (events.m_nCalls > 0) {
        EXPECT_TRUE(events.m_bLast);
    }
    surveyor.SetStorageEvents(nullptr);
}

TEST_F(StorageFolder, StartUp)
{
    // The copy lives in m_dir, so this www/fr.dat is the first-run marker beside it.
    const fs::path marker = fs::path(m_dir.Path()) / "www" / "fr.dat";
    fs::create_directories(marker.parent_path());

    // First run with M missing: M is made with its parents, the marker goes.
    WriteFile(marker.string(), "");
    // Two levels below a missing M, so a pass shows the parent folders are created too.
    const fs::path deep = m_main / "a" / "b";
    EXPECT_EQ(RunInitializeInCopy(m_dir, deep, 0), 0);
    EXPECT_TRUE(fs::is_directory(deep));
    EXPECT_FALSE(fs::exists(marker));

    // First run with M in place: nothing changes but the marker.
    WriteFile((deep / "keep").string(), "x");
    WriteFile(marker.string(), "");
    EXPECT_EQ(RunInitializeInCopy(m_dir, deep, 0), 0);
    EXPECT_TRUE(fs::exists(deep / "keep"));
    EXPECT_FALSE(fs::exists(marker));

    // Later runs: a missing M is reported once, an existing one not at all.
    EXPECT_EQ(RunInitializeInCopy(m_dir, m_main / "missing", 1), 0);
    EXPECT_FALSE(fs::exists(m_main / "missing"));
    // Running again with M present reports nothing, which the copy checks against the expected 0.
    EXPECT_EQ(RunInitializeInCopy(m_dir, deep, 0), 0);
}

TEST_F(StorageFolder, MainFolder)
{
    EXPECT_FALSE(m_surveyor.MainFolderExists());
    // A regular file named M already counts as an existing main folder.
    WriteFile(m_main.string(), "a file");
    EXPECT_TRUE(m_surveyor.MainFolderExists());
    // RecreateMainFolder gives 1 when a file blocks the folder, and 0 once the folder exists.
    EXPECT_EQ(m_surveyor.RecreateMainFolder(), 1);
    fs::remove(m_main);
    // A trailing separator is accepted, and the missing parents x and y are created.
    m_surveyor.SetMainFolder(m_main / "x" / "y/");
    EXPECT_EQ(m_surveyor.RecreateMainFolder(), 0);
    EXPECT_TRUE(fs::is_directory(m_main / "x" / "y"));
    // Calling it again on an existing folder still gives 0.
    EXPECT_EQ(m_surveyor.RecreateMainFolder(), 0);

    const fs::path wide = fs::path(m_dir.Path()) / "Sp\xC3\xA9icher";
    m_surveyor.SetMainFolder(wide);
    EXPECT_EQ(m_surveyor.GetMainFolder(), wide);
    // The wide form is UTF-16 converted from the UTF-8 path, with forward slashes kept.
    EXPECT_EQ(m_surveyor.GetMainFolderPathWStr(), utf8_to_utf16(m_dir.Path()) + L"/Sp\u00e9icher");
}

TEST_F(StorageFolder, DeviceStorage)
{
    // With M missing, the check gives 103 and does not create M.
    EXPECT_EQ(m_surveyor.CheckDeviceStorage(L"Phone"), 103);
    EXPECT_FALSE(fs::exists(m_main));

    fs::create_directory(m_main);
    // Only the Sync Folder type folder is created under the device folder; the photo folder is
    // made later, if at all.
    EXPECT_EQ(m_surveyor.CheckDeviceStorage(L"Phone"), 0);
    EXPECT_TRUE(fs::is_directory(m_main / "Phone" / "Sync Folder"));
    EXPECT_FALSE(fs::exists(m_main / "Phone" / "Photo"));
    EXPECT_EQ(m_surveyor.CheckDeviceStorage(L"Phone"), 0);

    WriteFile((m_main / "Tablet").string(), "not a folder");
    // A device name already taken by a regular file, and an empty name, both give 1003.
    EXPECT_EQ(m_surveyor.CheckDeviceStorage(L"Tablet"), 1003);
    EXPECT_EQ(m_surveyor.CheckDeviceStorage(L""), 1003);
}

TEST_F(StorageFolder, RenameDevice)
{
    fs::create_directories(m_main / "Old" / "Photo");
    // A missing source folder counts as success, and nothing is created under the new name.
    EXPECT_TRUE(m_surveyor.RenameDevice(L"Missing", L"Other"));
    EXPECT_FALSE(fs::exists(m_main / "Other"));

    EXPECT_TRUE(m_surveyor.RenameDevice(L"Old", L"New"));
    EXPECT_TRUE(fs::is_directory(m_main / "New" / "Photo"));
    EXPECT_FALSE(fs::exists(m_main / "Old"));

    fs::create_directories(m_main / "Taken" / "Video");
    // Renaming onto an existing folder fails and leaves both folders as they were.
    EXPECT_FALSE(m_surveyor.RenameDevice(L"New", L"Taken"));
    EXPECT_TRUE(fs::is_directory(m_main / "New" / "Photo"));
    EXPECT_TRUE(fs::is_directory(m_main / "Taken" / "Video"));
}

TEST_F(StorageFolder, UnlinkDevice)
{
    fs::create_directories(m_main / "Phone" / "Photo");
    const CSyncDevice phone(L"Phone", "aa:bb");
    // Without deletion, the device folder is moved to "<name> (unlinked)".
    EXPECT_EQ(m_surveyor.UnlinkDevice(phone, false), 0);
    EXPECT_TRUE(fs::is_directory(m_main / "Phone (unlinked)" / "Photo"));
    fs::create_directories(m_main / "Phone" / "Video");
    // When that name is taken, " - Copy" is appended rather than merging into the earlier folder.
    EXPECT_EQ(m_surveyor.UnlinkDevice(phone, false), 0);
    EXPECT_TRUE(fs::is_directory(m_main / "Phone (unlinked) - Copy" / "Video"));
    EXPECT_TRUE(fs::is_directory(m_main / "Phone (unlinked)" / "Photo"));
    EXPECT_EQ(m_surveyor.UnlinkDevice(phone, false), 0); // no folder any more

    fs::create_directories(m_main / "Phone" / "Custom" / "deep");
    // With deletion, the whole device folder goes, including custom sub-folders at any depth; a
    // second call with nothing left also gives 0.
    EXPECT_EQ(m_surveyor.UnlinkDevice(phone, true), 0);
    EXPECT_FALSE(fs::exists(m_main / "Phone"));
    EXPECT_EQ(m_surveyor.UnlinkDevice(phone, true), 0);
    EXPECT_TRUE(fs::is_directory(m_main / "Phone (unlinked)" / "Photo"));
}
