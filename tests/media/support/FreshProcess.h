#pragma once
#include <exception>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/ChildProcess.h"
#include "media/store/FileSurveyor.h"
#include "media/devices/SettingsManager.h"
#include "platform/Functions.h"
#include "platform/KRSettings.h"
#include "platform/Log.h"

namespace media_test {

// Runs the scenario in a child process, for stores kept in static members that load once per
// process. The child's failed expectations fail the calling test.
inline void InFreshProcess(const std::function<void()>& scenario)
{
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Nothing may leave the child: it would go on running the parent's tests.
        try {
            scenario();
        } catch (const std::exception& e) {
            ADD_FAILURE() << "exception: " << e.what();
        } catch (...) {
            ADD_FAILURE() << "unknown exception";
        }
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    const int status = testing_support::WaitForChild(pid, 120000);
    ASSERT_NE(status, -1) << "the child did not end within 120 s";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// In the child: the log in logPath, the settings store in root/cfg and main as the storage
// folder in force, saved and set.
inline void UseStore(const std::string& logPath, const std::string& root, const std::string& main)
{
    CKRLog::SetLogFileName(logPath);
    CKRSettings::Initialize(utf8_to_utf16(root + "/cfg/config.cfg"));
    ASSERT_EQ(CSettingsManager::SaveMainFolderPath(utf8_to_utf16(main)), 0);
    CFileSurveyor::Instance().SetMainFolder(main);
}

} // namespace media_test
