/*
 * Tests how CSettingsManager keeps a registry of paired devices: authorising with or without a
 * matching PIN, refusing names and MACs, renaming a device's folder under the main folder,
 * unlinking, per-device properties, dates and saved values, and save failures. Every scenario runs
 * inside InFreshProcess and calls Start first, which loads the settings file from cfg/ and points
 * the file surveyor at M. A second fresh process re-reads the file to show what reached the disk.
 * Device builds a record with fixed display, type, OS and priority values, and Pair hands
 * AuthoriseDevice a copy of it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include <boost/filesystem/operations.hpp>

#include "media/store/FileSurveyor.h"
#include "media/devices/SettingsKeys.h"
#include "media/devices/SettingsManager.h"
#include "platform/Functions.h"
#include "platform/KRSettings.h"
#include "support/FreshProcess.h"
#include "support/TempDir.h"
#include "support/TempLog.h"

namespace fs = boost::filesystem;
using media_test::InFreshProcess;
using media_test::ReadFile;
using media_test::TempDir;

namespace {

::testing::Environment* const g_log = ::testing::AddGlobalTestEnvironment(new media_test::TempLog);

// Each test runs its scenarios in fresh processes, with the settings file in cfg/ and the main
// folder M of one temporary folder.
class DeviceRegistry : public ::testing::Test {
protected:
    // Both folders must exist before a scenario starts: Start loads the settings file from cfg/,
    // and device folders are created under M.
    void SetUp() override
    {
        fs::create_directories(ConfigDir());
        fs::create_directories(Main());
    }

    std::string ConfigDir() const { return m_dir.File("cfg"); }
    std::string ConfigFile() const { return ConfigDir() + "/config.cfg"; }
    // Returned as a path so tests can join folder names onto it with operator/.
    fs::path Main() const { return fs::path(m_dir.File("M")); }

    // Loads the settings and points the storage at M; call first in every scenario.
    void Start() const
    {
        // Runs once per fresh process, because each scenario starts from whatever the file holds
        // at that moment.
        CKRSettings::Initialize(utf8_to_utf16(ConfigFile()));
        CFileSurveyor::Instance().SetMainFolder(Main());
    }

    TempDir m_dir;
};

// Builds the record a pairing device sends: a 1080 by 1920 display, type 2, OS 3 and
// ePriorityDevice. The type and OS are stored as the text "2" and "3".
CSyncDevice Device(const std::wstring& name, const std::string& mac)
{
    CSyncDevice device(name, mac);
    device.SetDeviceDisplay(1080, 1920);
    device.m_DeviceType = static_cast<DeviceType>(2);
    device.m_DeviceOS = static_cast<DeviceOS>(3);
    device.m_SyncPriority = ePriorityDevice;
    return device;
}

// Takes the device by value, so any change AuthoriseDevice makes to the record it is given stays
// in that copy.
int Pair(CSyncDevice device, bool pinMatched) { return CSettingsManager::AuthoriseDevice(device, pinMatched); }

std::string Value(const std::string& key, const std::string& name) { return CKRSettings::GetStdString(name, key, "<none>"); }

// Seconds between the stored text and now.
long SecondsAgo(const std::string& text) { return static_cast<long>(time(nullptr) - CSyncDate(text).ToTimeT()); }

} // namespace

TEST_F(DeviceRegistry, NewDeviceWithTheRightPin)
{
    InFreshProcess([&] {
        Start();
        CSyncDevice phone = Device(L"Phone", "aa:bb:cc:dd:ee:ff");
        // 0 means accepted. The record passed in keeps the priority it was sent with.
        EXPECT_EQ(CSettingsManager::AuthoriseDevice(phone, true), 0);
        EXPECT_EQ(phone.m_SyncPriority, ePriorityDevice); // the record keeps what the device sent
        // After a first pairing the record still holds the default CSyncDate. The next process
        // shows the file storing this as 1970-01-01 00:00:00.
        EXPECT_EQ(phone.m_LastSyncDate, CSyncDate());
        EXPECT_TRUE(fs::is_directory(Main() / "Phone" / "Sync Folder"));
    });
    InFreshProcess([&] {
        Start(); // what was saved, read back from the file
        const std::string key = CSettingsManager::GetKeyForDeviceMAC("aa:bb:cc:dd:ee:ff");
        // The first device in an empty Devices list takes index 0.
        EXPECT_EQ(key, "Devices/Device0");
        EXPECT_EQ(CKRSettings::GetWString(STR_DEVICE_NAME, key, L""), L"Phone");
        EXPECT_EQ(Value(key, STR_DEVICE_TYPE), "2");
        EXPECT_EQ(Value(key, STR_DEVICE_OS), "3");
        EXPECT_EQ(Value(key, STR_SYNC_DATE), "1970-01-01 00:00:00");
        EXPECT_EQ(Value(key, STR_TRANSFER_DATE), "1970-01-01 00:00:00");
        EXPECT_LE(SecondsAgo(Value(key, STR_AUTH_DATE)), 5);
        EXPECT_EQ(Value(key, STR_DISPLAY_WIDTH), "1080");
        EXPECT_EQ(Value(key, STR_DISPLAY_HEIGHT), "1920");
        EXPECT_EQ(Value(key, STR_SHOULD_BE_NOTIFIED), "1");
        EXPECT_EQ(Value(key, STR_ALLOW_BROWSING), "1");
        EXPECT_EQ(Value(key, STR_SYNC_PRIORITY), "1"); // whatever the device asked for

        // The next authorisation stores the device's own priority and hands back the record.
        CSyncDevice again = Device(L"Phone", "aa:bb:cc:dd:ee:ff");
        // The new 1 by 1 display is not taken: the stored 1080 comes back in the record after the
        // call.
        again.SetDeviceDisplay(1, 1);
        EXPECT_EQ(CSettingsManager::AuthoriseDevice(again, false), 0);
        EXPECT_EQ(Value(key, STR_SYNC_PRIORITY), "0");
        EXPECT_EQ(again.m_nDisplayWidth, 1080);
        // The dates in the record are now the ones read from the store, the epoch text, rather
        // than the default CSyncDate.
        EXPECT_EQ(again.m_LastSyncDate, CSyncDate("1970-01-01 00:00:00"));
        EXPECT_EQ(again.GetLastTransferDate(), CSyncDate("1970-01-01 00:00:00"));

        const CSyncDevice read = CSettingsManager::GetDeviceByMAC("aa:bb:cc:dd:ee:ff");
        EXPECT_EQ(read.m_wstrName, L"Phone");
        EXPECT_EQ(read.m_nDisplayHeight, 1920);
        EXPECT_EQ(read.m_SyncPriority, ePriorityDevice);
        // The auth date is turned back into text with GeneralMask so that SecondsAgo can parse it.
        EXPECT_LE(SecondsAgo(read.GetLastAuthDate().ToStr(CSyncDate::GeneralMask, false)), 5);
    });
}

TEST_F(DeviceRegistry, WrongPinKnownDeviceAndTakenNames)
{
    InFreshProcess([&] {
        Start();
        // An unknown MAC without a matching PIN is answered with 2003. It leaves no key, no
        // Devices entry and no folder.
        EXPECT_EQ(Pair(Device(L"Phone", "aa"), false), 2003);
        EXPECT_EQ(CSettingsManager::GetKeyForDeviceMAC("aa"), "");
        EXPECT_TRUE(CKRSettings::GetSubNameSpaces("Devices").empty());
        EXPECT_FALSE(fs::exists(Main() / "Phone"));

        EXPECT_EQ(Pair(Device(L"Phone", "aa"), true), 0);
        EXPECT_EQ(Pair(Device(L"Phone", "aa"), false), 0); // known: the PIN does not matter
        // A second MAC asking for a name already taken gets 2002.
        EXPECT_EQ(Pair(Device(L"Phone", "bb"), true), 2002);
        EXPECT_EQ(Pair(Device(L"phone", "bb"), true), 0); // letter case makes another name
        EXPECT_EQ(Pair(Device(L"Tablet", "AA"), true), 0); // and another MAC
        // The three records are aa as Phone, bb as phone and AA as Tablet, so both names and MACs
        // are compared with their letter case.
        EXPECT_EQ(CSettingsManager::GetDevicesInfo().size(), 3u);
        // GetDevicesInfo hands out heap records, and the caller deletes them.
        for (CSyncDevice* device : CSettingsManager::GetDevicesInfo())
            delete device;
    });
}

TEST_F(DeviceRegistry, RefusedNamesWriteNothing)
{
    InFreshProcess([&] {
        Start();
        EXPECT_EQ(Pair(Device(L"Phone", "aa"), true), 0);
        // A snapshot of the file after one good pairing; each refused case below must leave the
        // file byte for byte the same.
        const std::string before = ReadFile(ConfigFile());
        struct Case {
            std::wstring name;
            std::string mac;
            int expected;
        } cases[] = {
            {L"unknownDevice", "cc", 2001}, {L"Other", "unknownMac", 2001}, {L"", "cc", 2002},
            {L"Other", "", 2002},           {L"a/b", "cc", 2002},           {L"..", "cc", 2002},
            {L".", "cc", 2002},             {std::wstring(256, L'x'), "cc", 2002},
            {std::wstring(L"a\0b", 3), "cc", 2002},
            {L"../Phone", "aa", 2002}, // a known device may not take such a name either
        };
        // Every case has a matching PIN, so any refusal comes from the name or the MAC. The
        // expected answer is 2001 for the unknownDevice name and the unknownMac MAC. It is 2002
        // for an empty name or MAC, a name with a slash, a dot or dot-dot name, a 256-character
        // name and a name containing NUL.
        for (const Case& c : cases)
            EXPECT_EQ(Pair(Device(c.name, c.mac), true), c.expected) << c.mac;
        EXPECT_EQ(ReadFile(ConfigFile()), before);
        EXPECT_EQ(CSettingsManager::GetKeyForDeviceMAC("cc"), "");
        int entries = 0;
        // Only the Phone folder from the first pairing may remain in M.
        for (fs::directory_iterator it(Main()), end; it != end; ++it)
            ++entries;
        EXPECT_EQ(entries, 1);
    });
}

TEST_F(DeviceRegistry, AKnownDeviceRenamesItsFolder)
{
    InFreshProcess([&] {
        Start();
        EXPECT_EQ(Pair(Device(L"Phone", "aa"), true), 0);
        // A subfolder in the old folder shows that the rename moves the folder with its contents.
        fs::create_directories(Main() / "Phone" / "Photo");
        CSyncDevice renamed = Device(L"Pixel", "aa");
        EXPECT_EQ(CSettingsManager::AuthoriseDevice(renamed, false), 0);
        EXPECT_EQ(renamed.m_wstrName, L"Pixel");
        EXPECT_TRUE(fs::is_directory(Main() / "Pixel" / "Photo"));
        EXPECT_FALSE(fs::exists(Main() / "Phone"));
        EXPECT_EQ(CSettingsManager::GetDeviceByMAC("aa").m_wstrName, L"Pixel");

        // A non-empty folder of the new name stops the move: the device keeps its name.
        fs::create_directories(Main() / "Galaxy" / "Video");
        CSyncDevice blocked = Device(L"Galaxy", "aa");
        // The call still answers 0 even though the rename is not made.
        EXPECT_EQ(CSettingsManager::AuthoriseDevice(blocked, false), 0);
        // The record handed back carries the stored name, not the name the device sent.
        EXPECT_EQ(blocked.m_wstrName, L"Pixel");
        EXPECT_EQ(CSettingsManager::GetDeviceByMAC("aa").m_wstrName, L"Pixel");
        EXPECT_TRUE(fs::is_directory(Main() / "Pixel" / "Photo"));
    });
}

TEST_F(DeviceRegistry, SaveFailuresAreFailures)
{
    InFreshProcess([&] {
        Start();
        EXPECT_EQ(Pair(Device(L"Known", "kk"), true), 0);
        const std::string moved = m_dir.File("cfg-away");
        fs::rename(ConfigDir(), moved); // the settings file cannot be written now

        // A new device whose record cannot be saved gets 1002. It leaves neither a key nor a
        // folder behind.
        EXPECT_EQ(Pair(Device(L"Phone", "aa"), true), 1002);
        EXPECT_EQ(CSettingsManager::GetKeyForDeviceMAC("aa"), "");
        EXPECT_FALSE(fs::exists(Main() / "Phone"));
        // Without a matching PIN it is refused as unknown, so the failed pairing left no record in
        // memory either.
        EXPECT_EQ(Pair(Device(L"Phone", "aa"), false), 2003); // still a new device
        EXPECT_EQ(Pair(Device(L"Known", "kk"), false), 0); // only its latest values are not saved
        // Property changes and unlinking also answer 1002 when the file cannot be written.
        EXPECT_EQ(CSettingsManager::SetDeviceProperty("kk", "Notify", 0), 1002);
        EXPECT_EQ(CSettingsManager::UnlinkDevice("kk"), 1002);

        fs::rename(moved, ConfigDir());
        // With the folder back, the same pairing succeeds and takes index 0, so the failed attempt
        // did not hold an index.
        EXPECT_EQ(Pair(Device(L"Phone", "aa"), true), 0);
        EXPECT_EQ(CSettingsManager::GetKeyForDeviceMAC("aa"), "Devices/Device0");
    });
    InFreshProcess([&] {
        Start();
        EXPECT_EQ(CSettingsManager::GetKeyForDeviceMAC("aa"), "Devices/Device0");
        EXPECT_EQ(CSettingsManager::GetKeyForDeviceMAC("kk"), ""); // the unlink reached the file
    });
}

TEST_F(DeviceRegistry, KeysUnlinkingAndProperties)
{
    InFreshProcess([&] {
        Start();
        // Records written straight into the store at Device0 and Device2 leave a gap at Device1.
        // The pairing of m1 fills that gap, and after m0 is unlinked, m3 takes Device0: in both
        // cases the lowest free index is used.
        CKRSettings::SetStdString(STR_DEVICE_MAC, "Devices/Device0", "m0");
        CKRSettings::SetWString(STR_DEVICE_NAME, "Devices/Device0", L"Zero");
        CKRSettings::SetStdString(STR_DEVICE_MAC, "Devices/Device2", "m2");
        CKRSettings::SetWString(STR_DEVICE_NAME, "Devices/Device2", L"Two");
        EXPECT_EQ(Pair(Device(L"One", "m1"), true), 0);
        EXPECT_EQ(CSettingsManager::GetKeyForDeviceMAC("m1"), "Devices/Device1");

        // Answers: 2001 for the unknownMac text, 1 for a MAC with no record, and 1 again for a
        // second unlink of m0.
        EXPECT_EQ(CSettingsManager::UnlinkDevice("unknownMac"), 2001);
        EXPECT_EQ(CSettingsManager::UnlinkDevice("nobody"), 1);
        EXPECT_EQ(CSettingsManager::UnlinkDevice("m0"), 0);
        EXPECT_EQ(CSettingsManager::UnlinkDevice("m0"), 1);
        EXPECT_EQ(Pair(Device(L"Three", "m3"), true), 0);
        EXPECT_EQ(CSettingsManager::GetKeyForDeviceMAC("m3"), "Devices/Device0");

        std::vector<CSyncDevice*> devices = CSettingsManager::GetDevicesInfo();
        ASSERT_EQ(devices.size(), 3u);
        // Store order: Device2, Device1, then the new Device0.
        EXPECT_EQ(devices[0]->m_strMac, "m2");
        EXPECT_EQ(devices[0]->m_nDisplayWidth, 300); // defaults of a sparse record
        EXPECT_EQ(devices[0]->m_LastSyncDate, CSyncDate("1970-01-01 00:00:00"));
        EXPECT_EQ(devices[0]->m_LastAuthDate, CSyncDate()); // not read here
        EXPECT_EQ(devices[1]->m_wstrName, L"One");
        EXPECT_EQ(devices[1]->m_nDisplayWidth, 1080);
        EXPECT_EQ(devices[2]->m_wstrName, L"Three");
        for (CSyncDevice* device : devices)
            delete device;

        const std::string key = "Devices/Device1";
        // Notify changes only the notification flag. The expectations after "notify" and "Browse"
        // show that each of those calls changes the browsing flag, and that the value 7 is stored
        // as 1.
        EXPECT_EQ(CSettingsManager::SetDeviceProperty("m1", "Notify", 0), 0);
        EXPECT_EQ(Value(key, STR_SHOULD_BE_NOTIFIED), "0");
        EXPECT_EQ(CSettingsManager::SetDeviceProperty("m1", "notify", 0), 0);
        EXPECT_EQ(Value(key, STR_ALLOW_BROWSING), "0");
        EXPECT_EQ(CSettingsManager::SetDeviceProperty("m1", "Browse", 7), 0);
        EXPECT_EQ(Value(key, STR_ALLOW_BROWSING), "1");
        EXPECT_EQ(Value(key, STR_SHOULD_BE_NOTIFIED), "0");
        // A MAC with no record answers 1.
        EXPECT_EQ(CSettingsManager::SetDeviceProperty("nobody", "Notify", 1), 1);

        // An unknown MAC still yields a record, holding the name unknownDevice, the MAC as asked
        // and epoch dates.
        const CSyncDevice unknown = CSettingsManager::GetDeviceByMAC("nobody");
        EXPECT_EQ(unknown.m_wstrName, L"unknownDevice");
        EXPECT_EQ(unknown.m_strMac, "nobody");
        EXPECT_EQ(unknown.m_LastAuthDate, CSyncDate("1970-01-01 00:00:00"));
    });
}

// Save names that mimic the settings file's own bracket, brace and quote syntax, a dotted name,
// escaped multi-byte text, a newline, an empty name and plain text. Each must round-trip through
// SetSaves and GetSaves within the process and after a reload.
const std::string kAnyNames[] = {"bad name]", "photo.last-id", "caf\xC3\xA9", "\xE6\x97\xA5\xE6\x9C\xAC", "a\nb",
                                 "{x} = \"y\"", "[Root]", "x41", "", "_"};

TEST_F(DeviceRegistry, DatesAndSavedValues)
{
    InFreshProcess([&] {
        Start();
        EXPECT_EQ(Pair(Device(L"Phone", "aa"), true), 0);
        const std::string key = "Devices/Device0";
        // A value planted under the device's download list namespace. The sync date save below is
        // expected to clear it, leaving the device key with no sub-namespaces.
        CKRSettings::SetStdString("x", key + STR_DOWNLOADLIST_NS, "partial");
        EXPECT_EQ(CSettingsManager::SaveLastSyncDateForDevice("aa", "2024-03-01 10:20:30"), 0);
        EXPECT_EQ(Value(key, STR_SYNC_DATE), "2024-03-01 10:20:30");
        EXPECT_TRUE(CKRSettings::GetSubNameSpaces(key).empty());
        EXPECT_EQ(CSettingsManager::SaveLastTransferDateForDevice("aa", "2024-03-02 00:00:00"), 0);
        EXPECT_EQ(Value(key, STR_TRANSFER_DATE), "2024-03-02 00:00:00");
        // A MAC with no record answers 1002 for both date saves and creates no key.
        EXPECT_EQ(CSettingsManager::SaveLastSyncDateForDevice("bb", "2024-03-01 10:20:30"), 1002);
        EXPECT_EQ(CSettingsManager::SaveLastTransferDateForDevice("bb", "2024-03-01 10:20:30"), 1002);
        EXPECT_EQ(CSettingsManager::GetKeyForDeviceMAC("bb"), "");

        std::string value = "untouched";
        // A name that was never saved still answers 0 and empties the output value.
        EXPECT_EQ(CSettingsManager::GetSaves("never", value, "aa"), 0);
        EXPECT_EQ(value, "");
        EXPECT_EQ(CSettingsManager::SetSaves("last_album", "Holidays \xE2\x98\x80 \"2024\"\nline", "aa"), 0);
        EXPECT_EQ(CSettingsManager::GetSaves("last_album", value, "aa"), 0);
        EXPECT_EQ(value, "Holidays \xE2\x98\x80 \"2024\"\nline");
        for (const std::string& name : kAnyNames)
            EXPECT_EQ(CSettingsManager::SetSaves(name, "v " + name, "aa"), 0) << name;
        // An unknown MAC gives 1002 for both the write and the read, and the read leaves value as
        // it was.
        EXPECT_EQ(CSettingsManager::SetSaves("x", "v", "bb"), 1002);
        value = "untouched";
        EXPECT_EQ(CSettingsManager::GetSaves("x", value, "bb"), 1002);
        EXPECT_EQ(value, "untouched");
    });
    InFreshProcess([&] {
        Start();
        std::string value;
        EXPECT_EQ(CSettingsManager::GetSaves("last_album", value, "aa"), 0);
        EXPECT_EQ(value, "Holidays \xE2\x98\x80 \"2024\"\nline");
        // Names the file carries as they are keep that form; any other name comes back too.
        EXPECT_EQ(CKRSettings::GetStdString("last_album", "Devices/Device0/Saves/", ""), value);
        for (const std::string& name : kAnyNames) {
            EXPECT_EQ(CSettingsManager::GetSaves(name, value, "aa"), 0) << name;
            EXPECT_EQ(value, "v " + name);
        }
    });
}

TEST_F(DeviceRegistry, ConcurrentPairingsTakeDistinctKeysAndNames)
{
    InFreshProcess([&] {
        Start();
        const int kThreads = 8;
        std::atomic<int> accepted(0), refused(0);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                // Every thread pairs one device of its own and races for one shared name.
                if (Pair(Device(L"Own" + std::to_wstring(t), "own" + std::to_string(t)), true) != 0)
                    ++refused;
                // Every thread sends its own MAC under the name Shared. Exactly one may be
                // accepted and the rest must get 2002; any other answer, like any failed own
                // pairing, counts as refused.
                const int result = Pair(Device(L"Shared", "shared" + std::to_string(t)), true);
                if (result == 0)
                    ++accepted;
                else if (result != 2002)
                    ++refused;
            });
        for (std::thread& thread : threads)
            thread.join();
        EXPECT_EQ(accepted.load(), 1);
        EXPECT_EQ(refused.load(), 0);
        const std::list<std::string> keys = CKRSettings::GetSubNameSpaces("Devices");
        // Eight own records plus the one Shared winner make nine Devices entries, so no two
        // pairings took the same key.
        EXPECT_EQ(keys.size(), static_cast<size_t>(kThreads + 1));
        for (int t = 0; t < kThreads; ++t)
            EXPECT_NE(CSettingsManager::GetKeyForDeviceMAC("own" + std::to_string(t)), "");
    });
}

TEST_F(DeviceRegistry, TransferDateWaitsInMemoryUntilTheNextSave)
{
    InFreshProcess([&] {
        Start();
        EXPECT_EQ(Pair(Device(L"Phone", "aa"), true), 0);
        const std::string stored = "{TransferDate} = \"2024-03-02 00:00:00\"";
        EXPECT_EQ(CSettingsManager::SaveLastTransferDateForDevice("aa", "2024-03-02 00:00:00"), 0);
        EXPECT_EQ(Value("Devices/Device0", STR_TRANSFER_DATE), "2024-03-02 00:00:00");
        // The new date is readable from memory at once but is not yet in the file.
        EXPECT_EQ(ReadFile(ConfigFile()).find(stored), std::string::npos);
        CSettingsManager::SavePendingDeviceDates();
        EXPECT_NE(ReadFile(ConfigFile()).find(stored), std::string::npos);

        // Any other save carries a pending date with it.
        EXPECT_EQ(CSettingsManager::SaveLastTransferDateForDevice("aa", "2024-03-03 00:00:00"), 0);
        EXPECT_EQ(CSettingsManager::SaveLastSyncDateForDevice("aa", "2024-03-04 00:00:00"), 0);
        EXPECT_NE(ReadFile(ConfigFile()).find("{TransferDate} = \"2024-03-03 00:00:00\""), std::string::npos);

        // Left alone, it reaches the file within seconds.
        EXPECT_EQ(CSettingsManager::SaveLastTransferDateForDevice("aa", "2024-03-05 00:00:00"), 0);
        bool written = false;
        // Polls every 50 ms for up to 10000 ms, waiting for the pending date to be written with no
        // further call.
        for (int waited = 0; waited < 10000 && !written; waited += 50) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            written = ReadFile(ConfigFile()).find("{TransferDate} = \"2024-03-05 00:00:00\"") != std::string::npos;
        }
        EXPECT_TRUE(written);
    });
}
