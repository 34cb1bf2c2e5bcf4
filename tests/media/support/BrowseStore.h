/*
 * Gives the whole test program one temporary installation. BrowseStore points KORVELSYNC_PREFIX at
 * a fresh folder, creates the configuration and main folders under it, and starts the settings
 * file, the hash store and the surveyor's main folder there. Its static accessors build paths
 * through s_pStore, so s_pStore must point at the registered environment before SetUp runs.
 * PairDevice authorises a device twice, first with true and then with false, and expects 0 from
 * both calls.
 */
#pragma once
#include <cstdlib>
#include <memory>

#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>

#include "media/lists/FileHashes.h"
#include "media/store/FileSurveyor.h"
#include "media/devices/SettingsManager.h"
#include "platform/Functions.h"
#include "platform/KRSettings.h"
#include "support/TempDir.h"

namespace media_test {

// One installation prefix (configuration directory below it), settings file, hash store and
// main folder for the whole test program.
class BrowseStore : public ::testing::Environment {
public:
    void SetUp() override
    {
        m_dir.reset(new TempDir);
        setenv("KORVELSYNC_PREFIX", m_dir->Path().c_str(), 1);
        boost::filesystem::create_directories(ConfigDir());
        boost::filesystem::create_directories(Main());
        CKRSettings::Initialize(utf8_to_utf16(ConfigDir() + "/config.cfg"));
        CFileHashes::Initialize(utf8_to_utf16(ConfigDir() + "/hashes.cfg"));
        CFileSurveyor::Instance().SetMainFolder(Main());
    }
    void TearDown() override { m_dir.reset(); }

    static std::string ConfigDir() { return s_pStore->m_dir->Path() + "/etc/korvelsync"; }
    static std::string Main() { return s_pStore->m_dir->Path() + "/M"; }
    static std::string Root() { return s_pStore->m_dir->Path(); }

    static BrowseStore* s_pStore;

private:
    std::unique_ptr<TempDir> m_dir;
};

// An inline variable, so every test file that includes this header shares the one pointer.
inline BrowseStore* BrowseStore::s_pStore = nullptr;

// A newly paired device with the given priority and display.
inline CSyncDevice PairDevice(const std::wstring& name, const std::string& mac,
                              SyncPriority priority = ePriorityComputer, int width = 300, int height = 500)
{
    CSyncDevice device(name, mac);
    device.SetDeviceDisplay(width, height);
    device.m_SyncPriority = priority;
    EXPECT_EQ(CSettingsManager::AuthoriseDevice(device, true), 0);
    // Display and priority are set again so that the second call gets them, whatever the first
    // call left in device.
    device.SetDeviceDisplay(width, height);
    device.m_SyncPriority = priority;
    EXPECT_EQ(CSettingsManager::AuthoriseDevice(device, false), 0);
    return device;
}

} // namespace media_test
