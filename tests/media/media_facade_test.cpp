/*
 * Exercises the device facade against a settings file, a hash store and a main folder that a
 * global environment creates once in a temporary folder for the whole run. A device is paired
 * through AuthoriseDevice before the calls under test. Ending a sync stores the date under the
 * device's settings key and hands the hash store to a background saver, which the tests either
 * poll for or flush with CLaterSave::RunPending. Unlinking is checked for its codes and for what
 * it leaves in the main folder.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <boost/filesystem/operations.hpp>

#include "media/lists/FileHashes.h"
#include "media/store/FileSurveyor.h"
#include "media/devices/SettingsKeys.h"
#include "media/devices/SettingsManager.h"
#include "media/ZadivUzedFacade.h"
#include "platform/Functions.h"
#include "platform/KRSettings.h"
#include "platform/LaterSave.h"
#include "support/TempDir.h"
#include "support/TempLog.h"

namespace fs = boost::filesystem;
using media_test::ReadFile;
using media_test::TempDir;

namespace {

::testing::Environment* const g_log = ::testing::AddGlobalTestEnvironment(new media_test::TempLog);

// Set up once for the whole test program, not per test, so devices paired and hashes stored in one
// test are still there in the next.
class FacadeStore : public ::testing::Environment {
public:
    // Both folders are made before the stores and the surveyor are pointed at the files and
    // folders inside them.
    void SetUp() override
    {
        s_pDir = new TempDir;
        fs::create_directories(s_pDir->File("cfg"));
        fs::create_directories(s_pDir->File("M"));
        CKRSettings::Initialize(utf8_to_utf16(s_pDir->File("cfg/config.cfg")));
        CFileHashes::Initialize(utf8_to_utf16(s_pDir->File("cfg/hashes.cfg")));
        CFileSurveyor::Instance().SetMainFolder(s_pDir->File("M"));
    }
    void TearDown() override { delete s_pDir; }

    // Static so the free helpers and the tests can reach the folder; null until SetUp runs.
    static TempDir* s_pDir;
};

TempDir* FacadeStore::s_pDir = nullptr;
::testing::Environment* const g_store = ::testing::AddGlobalTestEnvironment(new FacadeStore);

fs::path Main() { return FacadeStore::s_pDir->File("M"); }

// Authorises the device, expecting code 0, and hands it back so the test can use its MAC as the
// key for later calls.
CSyncDevice Paired(const std::wstring& name, const std::string& mac)
{
    CSyncDevice device(name, mac);
    EXPECT_EQ(CZadivUzedFacade::Instance().AuthoriseDevice(device, true), 0);
    return device;
}

} // namespace

TEST(MediaFacade, EndOfSyncStoresTheDateAndWritesTheHashStore)
{
    const CSyncDevice device = Paired(L"Tablet", "02:aa:00:00:00:01");
    CFileHashes::ReplaceFile(device.m_strMac, "Photo/x.jpg", std::string(64, 'a'));
    const std::string hashes = FacadeStore::s_pDir->File("cfg/hashes.cfg");
    // Removed so that the file's reappearance proves a new write rather than an older one.
    fs::remove(hashes);

    ASSERT_EQ(CZadivUzedFacade::Instance().SetLastSyncDateForDevice(device, CSyncDate(std::string("2024-05-06 07:08:09"))),
              0);
    EXPECT_EQ(CKRSettings::GetStdString(STR_SYNC_DATE, CSettingsManager::GetKeyForDeviceMAC(device.m_strMac), ""),
              "2024-05-06 07:08:09");
    // Written behind the answer, on the background saver.
    for (int waited = 0; waited < 5000 && ReadFile(hashes).find(std::string(64, 'a')) == std::string::npos; waited += 20)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_NE(ReadFile(hashes).find(std::string(64, 'a')), std::string::npos);

    // Nothing changed since: the next end of a sync does not write it again.
    fs::remove(hashes);
    ASSERT_EQ(CZadivUzedFacade::Instance().SetLastSyncDateForDevice(device, CSyncDate(std::string("2024-05-06 07:08:10"))),
              0);
    // Flushes whatever the background saver still holds, so a missing file here means nothing was
    // queued.
    CLaterSave::RunPending();
    EXPECT_FALSE(fs::exists(hashes));

    // An unknown device: nothing stored, the hash store is not written.
    CFileHashes::ReplaceFile(device.m_strMac, "Photo/y.jpg", std::string(64, 'b'));
    // The y.jpg hash leaves the store changed, yet a call for a MAC that was never authorised
    // returns 1002 and must not write it out.
    EXPECT_EQ(CZadivUzedFacade::Instance().SetLastSyncDateForDevice(CSyncDevice(L"X", "02:aa:00:00:00:99"),
                                                                     CSyncDate(std::string("2024-05-06 07:08:09"))),
              1002);
    CLaterSave::RunPending();
    EXPECT_FALSE(fs::exists(hashes));
}

TEST(MediaFacade, UnlinkDevice)
{
    fs::create_directories(Main() / "unknownDevice");
    // A MAC no device has yields 1 and the text unknownMac yields 2001; neither touches a folder
    // of the main folder.
    EXPECT_EQ(CZadivUzedFacade::Instance().UnlinkDevice("02:bb:00:00:00:99", true), 1);
    EXPECT_EQ(CZadivUzedFacade::Instance().UnlinkDevice("unknownMac", true), 2001);
    EXPECT_TRUE(fs::exists(Main() / "unknownDevice"));

    const CSyncDevice phone = Paired(L"Phone", "02:bb:00:00:00:01");
    fs::create_directories(Main() / "Phone (unlinked)");
    // With false the device's folder is kept under a new name; as Phone (unlinked) is already
    // taken, it ends as Phone (unlinked) - Copy, still holding its Sync Folder.
    ASSERT_EQ(CZadivUzedFacade::Instance().UnlinkDevice(phone.m_strMac, false), 0);
    EXPECT_TRUE(fs::exists(Main() / "Phone (unlinked) - Copy" / "Sync Folder"));
    EXPECT_FALSE(fs::exists(Main() / "Phone"));
    // The MAC no longer maps to any settings key.
    EXPECT_TRUE(CSettingsManager::GetKeyForDeviceMAC(phone.m_strMac).empty());

    const CSyncDevice pad = Paired(L"Pad", "02:bb:00:00:00:02");
    // With true the device's folder is removed, and unlinking the same MAC again finds no device
    // and returns 1.
    ASSERT_EQ(CZadivUzedFacade::Instance().UnlinkDevice(pad.m_strMac, true), 0);
    EXPECT_FALSE(fs::exists(Main() / "Pad"));
    EXPECT_EQ(CZadivUzedFacade::Instance().UnlinkDevice(pad.m_strMac, true), 1);
}
