/*
 * Checks that CFileSurveyor::MoveToFreeName still places a file under a free name when renameat2
 * always fails with EINVAL and link with EPERM, which the two definitions below force for the
 * whole program. A taken target gets " - Copy" added until a name is free, and a free target is
 * used as given. A missing source yields 1001. Over the three calls, the notice about testing the
 * target must be logged exactly once.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>

#include <boost/filesystem/operations.hpp>

#include "media/store/FileSurveyor.h"
#include "support/TempDir.h"
#include "support/TempLog.h"

// This program stands for a file system that supports neither renaming without replacing
// nor hard links: its own definitions take the place of the C library's.
extern "C" int renameat2(int, const char*, int, const char*, unsigned int)
{
    // EINVAL is how renameat2 reports a flag that the file system does not support.
    errno = EINVAL;
    return -1;
}

extern "C" int link(const char*, const char*)
{
    // EPERM from link means the file system makes no hard links.
    errno = EPERM;
    return -1;
}

namespace fs = boost::filesystem;
using media_test::CountOccurrences;
using media_test::ReadFile;
using media_test::TempDir;
using media_test::WriteFile;

namespace {

::testing::Environment* const g_log = ::testing::AddGlobalTestEnvironment(new media_test::TempLog);

} // namespace

TEST(StorageRenameFallback, TestsTheTargetAndLogsOnce)
{
    TempDir dir;
    const std::string d = dir.Path();
    WriteFile(d + "/a.jpg", "taken");
    WriteFile(d + "/a - Copy.jpg", "taken too");
    WriteFile(d + "/new1", "one");
    WriteFile(d + "/new2", "two");
    fs::path placed;
    EXPECT_EQ(CFileSurveyor::MoveToFreeName(d + "/new1", d + "/a.jpg", &placed), 0);
    EXPECT_EQ(placed.string(), d + "/a - Copy - Copy.jpg");
    EXPECT_EQ(CFileSurveyor::MoveToFreeName(d + "/new2", d + "/b.jpg", &placed), 0);
    EXPECT_EQ(placed.string(), d + "/b.jpg");
    EXPECT_EQ(ReadFile(d + "/a.jpg"), "taken");
    EXPECT_EQ(ReadFile(d + "/a - Copy.jpg"), "taken too");
    EXPECT_EQ(ReadFile(d + "/a - Copy - Copy.jpg"), "one");
    EXPECT_EQ(ReadFile(d + "/b.jpg"), "two");
    EXPECT_EQ(CFileSurveyor::MoveToFreeName(d + "/gone", d + "/c.jpg", &placed), 1001);

    EXPECT_EQ(CountOccurrences(ReadFile(CKRLog::FileName()), "target is tested before renaming"), 1u);
}
