/*
 * Tests the sync device record and the list that holds paired devices. A new record gets fixed
 * defaults, its dates are set from text, and text that fails to parse keeps the date it had. The
 * list is unique by exact MAC and keeps insertion order, and its add, list and remove calls stay
 * consistent when threads use them at once. Before each test the fixture points the log at a file
 * in a fresh temporary directory.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "media/SharedConstants.h"
#include "media/devices/SyncDevice.h"
#include "media/devices/SyncDeviceList.h"
#include "platform/Log.h"
#include "support/TempDir.h"

namespace {

class SyncDeviceTest : public ::testing::Test {
protected:
    // Each test writes its log into the fixture's own temporary directory.
    void SetUp() override { CKRLog::SetLogFileName(m_dir.File("test.log")); }
    media_test::TempDir m_dir;
};

TEST_F(SyncDeviceTest, NewRecordDefaults)
{
    const CSyncDevice d(L"Phone", "AA:BB:CC:DD:EE:FF");
    EXPECT_EQ(d.m_wstrName, L"Phone");
    EXPECT_EQ(d.m_strMac, "AA:BB:CC:DD:EE:FF");
    EXPECT_EQ(d.m_nDisplayWidth, 300);
    EXPECT_EQ(d.m_nDisplayHeight, 500);
    EXPECT_TRUE(d.m_bShouldBeNotified);
    EXPECT_TRUE(d.m_bAllowBrowsing);
    EXPECT_EQ(d.m_DeviceType, 1);
    EXPECT_EQ(d.m_DeviceOS, 1);
    EXPECT_EQ(d.m_SyncPriority, ePriorityComputer);
    EXPECT_EQ(d.m_LastSyncDate, CSyncDate());
    EXPECT_EQ(d.GetLastAuthDate(), CSyncDate());
    EXPECT_EQ(d.GetLastTransferDate(), CSyncDate());
    // An unset sync date still has a web form: this fixed text, not an empty string.
    EXPECT_EQ(d.GetLastSyncDateWeb(), "not-a-date-time");
}

TEST_F(SyncDeviceTest, DatesAreSetFromText)
{
    CSyncDevice d(L"Phone", "mac");
    d.SetLastSyncDate(strUnknownDate);
    EXPECT_EQ(d.GetLastSyncDateWeb(), strUnknownDateWeb);
    d.SetLastSyncDate("2014-05-01 10:20:30");
    // Text that does not parse leaves the earlier date in place. The web form shows the last good
    // value, with its spaces and colons replaced by dashes.
    d.SetLastSyncDate("not a date");
    EXPECT_EQ(d.GetLastSyncDateWeb(), "2014-05-01-10-20-30");

    d.SetLastAuthDate("2014-05-02 00:00:01");
    d.SetLastTransferDate("2014-05-03 00:00:02");
    EXPECT_EQ(d.GetLastAuthDate(), CSyncDate("2014-05-02 00:00:01"));
    EXPECT_EQ(d.GetLastTransferDate(), CSyncDate("2014-05-03 00:00:02"));

    d.SetDeviceDisplay(1080, 1920);
    // The copy keeps the display size set just above and the same last sync date.
    const CSyncDevice copy(d);
    EXPECT_EQ(copy.m_nDisplayWidth, 1080);
    EXPECT_EQ(copy.m_nDisplayHeight, 1920);
    EXPECT_EQ(copy.m_LastSyncDate, d.m_LastSyncDate);
}

TEST_F(SyncDeviceTest, ListIsUniqueByExactMac)
{
    CSyncDeviceList list;
    EXPECT_TRUE(list.IsEmpty());
    EXPECT_TRUE(list.ListNames().empty());

    // Add returns 0 on success. A second entry with a known MAC is refused with 2005, whatever its
    // name. The match is case sensitive, so "AA:BB" counts as a new device, and two entries with
    // the same name but different MACs are both kept in the order they were added.
    EXPECT_EQ(list.AddDeviceToList(CSyncDevice(L"First", "aa:bb")), 0);
    EXPECT_EQ(list.AddDeviceToList(CSyncDevice(L"Other name", "aa:bb")), 2005);
    EXPECT_EQ(list.AddDeviceToList(CSyncDevice(L"Upper", "AA:BB")), 0);
    EXPECT_EQ(list.AddDeviceToList(CSyncDevice(L"First", "cc:dd")), 0);
    EXPECT_FALSE(list.IsEmpty());
    EXPECT_EQ(list.ListNames(), (std::vector<std::wstring>{L"First", L"Upper", L"First"}));

    // Removal goes by MAC alone. An unknown MAC changes nothing, and a different name with a known
    // MAC still removes that entry.
    list.RemoveDeviceFromList(CSyncDevice(L"First", "ee:ff"));
    EXPECT_EQ(list.ListNames().size(), 3u);
    list.RemoveDeviceFromList(CSyncDevice(L"Another", "aa:bb"));
    EXPECT_EQ(list.ListNames(), (std::vector<std::wstring>{L"Upper", L"First"}));
    // A MAC that was removed can be added again, and it goes to the end of the list.
    EXPECT_EQ(list.AddDeviceToList(CSyncDevice(L"Back", "aa:bb")), 0);
    EXPECT_EQ(list.ListNames(), (std::vector<std::wstring>{L"Upper", L"First", L"Back"}));

    list.RemoveDeviceFromList(CSyncDevice(L"", "AA:BB"));
    list.RemoveDeviceFromList(CSyncDevice(L"", "cc:dd"));
    list.RemoveDeviceFromList(CSyncDevice(L"", "aa:bb"));
    EXPECT_TRUE(list.IsEmpty());
}

// Eight threads each try once to add the same shared MAC, then add, list and remove their own
// device 500 times. Exactly one shared add may succeed, so the check for an existing MAC and the
// insert must act as one step. No add of a thread's own device may be refused, and only the shared
// device may remain.
TEST_F(SyncDeviceTest, ListUnderConcurrentUse)
{
    CSyncDeviceList list;
    const int threads = 8;
    const int rounds = 500;
    std::atomic<int> sharedAccepted{0};
    std::atomic<int> ownRefused{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        // t is captured by value, so each thread keeps its own index while the loop moves on.
        workers.emplace_back([&, t] {
            const CSyncDevice own(L"Device" + std::to_wstring(t), "mac-" + std::to_string(t));
            if (list.AddDeviceToList(CSyncDevice(L"Shared", "shared")) == 0)
                ++sharedAccepted;
            for (int r = 0; r < rounds; ++r) {
                if (list.AddDeviceToList(own) != 0)
                    ++ownRefused;
                list.ListNames();
                list.RemoveDeviceFromList(own);
            }
        });
    }
    for (auto& w : workers)
        w.join();
    EXPECT_EQ(sharedAccepted.load(), 1);
    EXPECT_EQ(ownRefused.load(), 0);
    EXPECT_EQ(list.ListNames(), (std::vector<std::wstring>{L"Shared"}));
}

} // namespace
