/*
 * Checks the install settings store in a temporary folder. Initialize is given a path, then
 * GetStdString and GetWString read values from the [Install] block of that file and fall back to
 * the caller's default. The tests also make sure that reading neither creates, rewrites nor adds
 * any file beside the one read.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "common/ServiceProcess.h"
#include "platform/InstallSettings.h"

using testing_support::ReadWholeFile;

namespace {

namespace fs = std::filesystem;

// Widens each byte to one wchar_t, so it gives the right path only for ASCII text such as the
// temporary paths here.
std::wstring Wide(const std::string& ascii)
{
    return std::wstring(ascii.begin(), ascii.end());
}

class InstallSettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "korvel-install-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in place, so it is handed the string's own buffer, which
        // then holds the created folder's path.
        ASSERT_NE(mkdtemp(&pattern[0]), nullptr);
        m_dir = pattern;
        m_path = m_dir + "/install.cfg";
    }
    void TearDown() override { fs::remove_all(m_dir); }
    std::string m_dir;
    std::string m_path;
};

} // namespace

TEST_F(InstallSettingsTest, AbsentFileGivesTheDefaults)
{
    CInstallSettings::Initialize(Wide(m_path));
    EXPECT_EQ(CInstallSettings::GetStdString("AdminName", "chief"), "chief");
    EXPECT_EQ(CInstallSettings::GetWString("AdminName", L"chief"), L"chief");
    // A missing file must not be created: the folder stays empty.
    EXPECT_TRUE(fs::is_empty(m_dir));
}

TEST_F(InstallSettingsTest, PresentValuesAreReadAndTheFileIsLeftAlone)
{
    const std::string text = "[Root]\n"
                             "    [Install]\n"
                             "        {AdminName} = \"K\xc3\xa9vin \"\"admin\"\"\"\n"
                             "        {KeyPreset} = \"00ff\"\n"
                             "    [/Install]\n"
                             "    [Other]\n"
                             "        {Elsewhere} = \"x\"\n"
                             "    [/Other]\n"
                             "[/Root]\n";
    std::ofstream(m_path, std::ios::binary) << text;

    CInstallSettings::Initialize(Wide(m_path));
    // A doubled quote inside a value reads back as one quote, and the narrow getter returns the
    // stored bytes unchanged.
    EXPECT_EQ(CInstallSettings::GetStdString("AdminName", "-"), "K\xc3\xa9vin \"admin\"");
    // The wide getter turns the two-byte sequence into the single character U+00E9.
    EXPECT_EQ(CInstallSettings::GetWString("AdminName", L"-"), L"K\u00e9vin \"admin\"");
    EXPECT_EQ(CInstallSettings::GetStdString("KeyPreset", "-"), "00ff");
    // Only the [Install] block is searched, so a name in a sibling block gives the default.
    EXPECT_EQ(CInstallSettings::GetStdString("Elsewhere", "-"), "-");
    EXPECT_EQ(CInstallSettings::GetWString("Missing", L"-"), L"-");
    EXPECT_EQ(ReadWholeFile(m_path), text);
    // One entry only: no backup or temporary file is left beside the settings.
    EXPECT_EQ(std::distance(fs::directory_iterator(m_dir), fs::directory_iterator()), 1);
}
