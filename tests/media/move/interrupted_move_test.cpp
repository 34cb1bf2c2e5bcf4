// A start after a kill that cut a main-folder move short cleans up by the move's record.
#include <gtest/gtest.h>

#include <string>

#include <boost/filesystem/operations.hpp>

#include "common/TreeSnapshot.h"
#include "media/store/FileSurveyor.h"
#include "media/move/MainFolderMoveRecord.h"
#include "media/devices/SettingsManager.h"
#include "platform/Functions.h"
#include "platform/KRSettings.h"
#include "platform/Log.h"
#include "support/FreshProcess.h"
#include "support/TempDir.h"

namespace fs = boost::filesystem;
using media_test::TempDir;
using media_test::WriteFile;
using testing_support::DescribeDifference;
using testing_support::SnapshotTree;

namespace {

// Two devices' folders with one file each; the same library serves as the old tree and, whole, as
// the copy.
void MakeLibrary(const std::string& main)
{
    fs::create_directories(main + "/Phone/Photo");
    fs::create_directories(main + "/Tab/Sync Folder/docs");
    WriteFile(main + "/Phone/Photo/a.jpg", std::string(4000, 'a'));
    WriteFile(main + "/Tab/Sync Folder/docs/b.txt", "bee");
}

// Which folder the store names as main when the cleanup runs: the old one, the new one, or
// neither.
enum class InForce { eFrom, eTo, eOther };

struct RecoveryCase {
    const char* name;
    InForce inForce;
    // Copied into the record's m_bTargetExisted.
    bool targetExisted;
    // What lies in the new folder at the start: nothing, a partial copy or a whole one.
    enum { eNothing, ePartial, eWhole } target;
    // The new folder lies inside the old one.
    bool targetInside;
    // Afterwards: the old tree whole (else gone), the new folder's content whole (else
    // gone), and the new folder itself there.
    bool fromWhole;
    bool toWhole;
    // Checked on its own, because a folder that was there before the move stays but is emptied.
    bool toFolderLeft;
    // A piece of the log line the cleanup writes for this case.
    const char* logged;
};

// For example, cut before the switch into a folder that wasn't there: the old folder is in force,
// so the partial copy and its folder go and the old tree stays whole; had the folder been there,
// only its content goes. After the switch, with a whole copy in force, the old tree goes. When the
// folder in force is neither of the record's folders, or the new folder lies inside the old one in
// force, nothing is removed.
const RecoveryCase kCases[] = {
    {"cut before the switch", InForce::eFrom, false, RecoveryCase::ePartial, false, true, false, false,
     "was cut short before the switch"},
    {"cut before the switch, into a folder that was there", InForce::eFrom, true, RecoveryCase::ePartial, false,
     true, false, true, "was cut short before the switch"},
    {"cut before the copy began", InForce::eFrom, false, RecoveryCase::eNothing, false, true, false, false,
     "was cut short before the switch"},
    {"cut after the switch", InForce::eTo, false, RecoveryCase::eWhole, false, false, true, true,
     "is deleted"},
    {"cut after the switch, the new folder missing now", InForce::eTo, false, RecoveryCase::eNothing, false, true,
     false, false, "is left in place"},
    {"neither folder in force", InForce::eOther, false, RecoveryCase::ePartial, false, true, true, true,
     "nothing is removed"},
    {"a record that names a folder inside the one in force", InForce::eFrom, false, RecoveryCase::ePartial, true,
     true, true, true, "nothing is removed"},
};

void RunCase(const RecoveryCase& c)
{
    TempDir dir;
    // Links in the temporary path are resolved, so the folder compared with the surveyor's at the
    // end has the same form.
    const std::string root = fs::canonical(dir.Path()).string();
    const std::string from = root + "/M";
    const std::string to = c.targetInside ? from + "/Phone/New" : root + "/New";
    MakeLibrary(from);
    fs::create_directories(root + "/cfg");
    // The before-snapshot is taken after this, so fromWhole compares with the partly deleted tree.
    if (c.target == RecoveryCase::eWhole) {
        MakeLibrary(to);
        fs::remove(from + "/Phone/Photo/a.jpg"); // the old tree's deletion had begun
    }
    if (c.target == RecoveryCase::ePartial) {
        fs::create_directories(to + "/Phone/Photo");
        // Shorter than the source's 4000 bytes, as a copy cut off in the middle.
        WriteFile(to + "/Phone/Photo/a.jpg", "aa");
    }
    const auto fromBefore = SnapshotTree(from);
    const auto toBefore = SnapshotTree(to);
    // X is a folder that neither of the record's paths names.
    const std::string inForce = c.inForce == InForce::eFrom ? from : c.inForce == InForce::eTo ? to : root + "/X";

    media_test::InFreshProcess([&] {
        ASSERT_NO_FATAL_FAILURE(media_test::UseStore(dir.File("test.log"), root, inForce));
        CFileSurveyor& surveyor = CFileSurveyor::Instance();
        CMainFolderMoveRecord record;
        record.m_From = from;
        record.m_To = to;
        record.m_bTargetExisted = c.targetExisted;
        // The record goes to cfg/MainFolderMove.dat, which the cleanup must remove whatever it
        // decides.
        ASSERT_TRUE(record.Save());

        surveyor.FinishInterruptedMove();

        EXPECT_FALSE(fs::exists(root + "/cfg/MainFolderMove.dat"));
        EXPECT_FALSE(CMainFolderMoveRecord::Load(record));
        // The cleanup never changes which folder is in force.
        EXPECT_EQ(surveyor.GetMainFolder().string(), inForce);
        const std::string log = media_test::ReadFile(dir.File("test.log"));
        EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    });

    if (c.fromWhole)
        EXPECT_EQ(DescribeDifference(fromBefore, SnapshotTree(from)), "");
    else
        EXPECT_FALSE(fs::exists(from));
    // An empty snapshot also holds where the folder is gone; whether the folder itself remains is
    // checked next.
    if (c.toWhole)
        EXPECT_EQ(DescribeDifference(toBefore, SnapshotTree(to)), "");
    else
        EXPECT_TRUE(SnapshotTree(to).empty());
    EXPECT_EQ(fs::exists(to), c.toFolderLeft);
}

} // namespace

TEST(InterruptedMove, EachCutIsCleanedUpAsTheFolderInForceAllows)
{
    for (const RecoveryCase& c : kCases) {
        // Names the failing case in each message.
        SCOPED_TRACE(c.name);
        RunCase(c);
    }
}

TEST(InterruptedMove, NoRecordOrAnUnreadableOneRemovesNothing)
{
    TempDir dir;
    const std::string root = fs::canonical(dir.Path()).string();
    MakeLibrary(root + "/M");
    MakeLibrary(root + "/New");
    fs::create_directories(root + "/cfg");
    const auto before = SnapshotTree(root);
    media_test::InFreshProcess([&] {
        CKRLog::SetLogFileName(root + "/test.log");
        CKRSettings::Initialize(utf8_to_utf16(root + "/cfg/config.cfg"));
        CFileSurveyor& surveyor = CFileSurveyor::Instance();
        surveyor.SetMainFolder(root + "/M");
        // With no record there is nothing to do.
        surveyor.FinishInterruptedMove();
        // The old folder and the new one, but cut off before the flag.
        std::string cut = root + "/M";
        // Each path ends in a NUL, but the flag that should follow is missing.
        cut += '\0';
        cut += root + "/New";
        cut += '\0';
        WriteFile(root + "/cfg/MainFolderMove.dat", cut);
        surveyor.FinishInterruptedMove();
        // The unreadable record is removed and logged, and neither library is touched.
        EXPECT_FALSE(fs::exists(root + "/cfg/MainFolderMove.dat"));
        EXPECT_NE(media_test::ReadFile(root + "/test.log").find("can't be read; it is removed"), std::string::npos);
    });
    // The log and the settings folder change in the child, so they are left out of the comparison.
    auto after = SnapshotTree(root);
    after.erase("test.log");
    after.erase("cfg");
    auto expected = before;
    expected.erase("cfg");
    EXPECT_EQ(DescribeDifference(expected, after), "");
}

// A start after a kill that came after the switch: the old tree goes on a thread of its own, a
// move waits for nothing meanwhile but is refused, and a stop leaves the rest to the next start.
TEST(InterruptedMove, AfterTheSwitchTheOldTreeGoesBehindAndAStopLeavesTheRestToTheNextStart)
{
    TempDir dir;
    const std::string root = fs::canonical(dir.Path()).string();
    const std::string from = root + "/M";
    const std::string to = root + "/New";
    MakeLibrary(to);
    // So many that their deletion is far from done when the start returns.
    const int files = 20000;
    for (int folder = 0; folder < 20; ++folder)
        fs::create_directories(from + "/Phone/Sync Folder/d" + std::to_string(folder));
    for (int i = 0; i < files; ++i)
        WriteFile(from + "/Phone/Sync Folder/d" + std::to_string(i % 20) + "/f" + std::to_string(i), "x");
    fs::create_directories(root + "/cfg");
    const std::string recordFile = root + "/cfg/MainFolderMove.dat";

    media_test::InFreshProcess([&] {
        ASSERT_NO_FATAL_FAILURE(media_test::UseStore(dir.File("test.log"), root, to));
        CFileSurveyor& surveyor = CFileSurveyor::Instance();
        CMainFolderMoveRecord record;
        record.m_From = from;
        record.m_To = to;
        ASSERT_TRUE(record.Save());

        // Starts deleting the old tree on its own thread and returns; the record stays until that
        // deletion ends.
        surveyor.StartInterruptedMoveCleanup();
        EXPECT_TRUE(fs::exists(recordFile));
        // A move meanwhile is refused at once with 101 and creates nothing at its target.
        EXPECT_EQ(surveyor.SetMainFolderPath(utf8_to_utf16(root + "/Other")), 101);
        EXPECT_FALSE(fs::exists(root + "/Other"));
        // Stops the deletion; the record and the rest of the old tree stay for the next start.
        surveyor.StopInterruptedMoveCleanup();
        std::string log = media_test::ReadFile(dir.File("test.log"));
        EXPECT_NE(log.find("the rest of the old folder " + from + " is deleted"), std::string::npos) << log;
        EXPECT_NE(log.find("deleting the old folder " + from + " stopped; the next start goes on with it"),
                  std::string::npos)
            << log;
        EXPECT_TRUE(fs::exists(recordFile));
        EXPECT_TRUE(fs::exists(from));

        // The next start.
        surveyor.FinishInterruptedMove();
        log = media_test::ReadFile(dir.File("test.log"));
        EXPECT_NE(log.find("Main folder move: the old folder " + from + " is gone"), std::string::npos) << log;
        EXPECT_FALSE(fs::exists(recordFile));
        EXPECT_EQ(surveyor.SetMainFolderPath(utf8_to_utf16(root + "/Other")), 0);
    });
    EXPECT_FALSE(fs::exists(from));
    EXPECT_FALSE(fs::exists(to));
    // The move to Other carried the library away from New, so neither earlier folder is left.
    EXPECT_TRUE(fs::exists(root + "/Other/Phone/Photo/a.jpg"));
}
