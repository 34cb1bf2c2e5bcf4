// The move's new folder reaches the settings file before the old tree is deleted, also while
// another thread holds a settings transaction open.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <boost/filesystem/operations.hpp>

#include "common/HeldTransaction.h"
#include "media/store/FileSurveyor.h"
#include "platform/Functions.h"
#include "support/FreshProcess.h"
#include "support/TempDir.h"

namespace fs = boost::filesystem;
using media_test::TempDir;
using media_test::WriteFile;

namespace {

// Whether the settings file on disk names folder as the main folder. It is read as bytes: the
// store's own loader would wait for the open transaction.
bool FileNamesMainFolder(const std::string& configFile, const std::string& folder)
{
    std::string value;
    for (unsigned char c : folder)
        value += std::string(1, static_cast<char>(c)) + std::string(3, '\0');
    return media_test::ReadFile(configFile).find("{MainFolder} = \"" + value + "\"") != std::string::npos;
}

} // namespace

TEST(MainFolderMoveSetting, TheOldTreeStaysUntilTheNewFolderIsInTheFileWhileAnotherTransactionIsOpen)
{
    TempDir dir;
    const std::string root = fs::canonical(dir.Path()).string();
    const std::string main = root + "/M";
    const std::string target = root + "/New";
    fs::create_directories(main + "/Phone/Photo");
    WriteFile(main + "/Phone/Photo/a.jpg", "jpeg");
    fs::create_directories(root + "/cfg");
    media_test::InFreshProcess([&] {
        ASSERT_NO_FATAL_FAILURE(media_test::UseStore(dir.File("test.log"), root, main));
        // A change of the web options, say, that has not committed yet.
        testing_support::HeldTransaction held("HttpPort", "HttpServer", "8080");
        ASSERT_TRUE(held.Opened());

        std::atomic<int> result{-1};
        std::thread mover([&] { result = CFileSurveyor::Instance().SetMainFolderPath(utf8_to_utf16(target)); });
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        EXPECT_EQ(result, -1) << "the move answered before its setting could be written";
        EXPECT_TRUE(fs::exists(main + "/Phone/Photo/a.jpg"));
        EXPECT_TRUE(FileNamesMainFolder(root + "/cfg/config.cfg", main));

        EXPECT_TRUE(held.Commit());
        for (int i = 0; i < 3000 && result == -1; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (result == -1) {
            mover.detach();
            FAIL() << "the move did not end once the transaction was committed";
        }
        mover.join();
        EXPECT_EQ(result, 0);
        EXPECT_TRUE(FileNamesMainFolder(root + "/cfg/config.cfg", target));
        EXPECT_FALSE(fs::exists(main));
        EXPECT_TRUE(fs::exists(target + "/Phone/Photo/a.jpg"));
    });
}
