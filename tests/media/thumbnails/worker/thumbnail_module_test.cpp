// The thumbnail worker loads the module from a file; a file that is missing, is no module or
// lacks the entry point is refused with its cause.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <string>

#include <zlib.h>

#include "media/thumbnails/ThumbnailMaker.h"
#include "media/thumbnails/worker/ThumbnailModule.h"
#include "platform/Functions.h"
#include "support/TempDir.h"

namespace {

// The file of a shared library this test has loaded that is no thumbnail module.
std::string OtherLibrary()
{
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&zlibVersion), &info) || !info.dli_fname)
        return std::string();
    return info.dli_fname;
}

} // namespace

TEST(ThumbnailModuleLoad, TheBuiltModuleLoadsAndKeepsOneMaker)
{
    const std::string module = GenerateLocalFileFullName(kThumbnailModuleFile);
    std::string error;
    IThumbnailMaker* maker = LoadThumbnailModule(module, error);
    ASSERT_NE(maker, nullptr) << error;
    EXPECT_EQ(LoadThumbnailModule(module, error), maker);
    EXPECT_TRUE(error.empty()) << error;
}

TEST(ThumbnailModuleLoad, FilesThatAreNoModuleAreRefusedWithTheirCause)
{
    media_test::TempDir dir;
    const std::string text = dir.File("text.so");
    media_test::WriteFile(text, "this is no module");
    const std::string other = OtherLibrary();
    ASSERT_FALSE(other.empty());
    struct Case {
        std::string path;
        std::string cause;
    };
    const Case cases[] = {{dir.File("absent.so"), dir.File("absent.so")}, {text, text}, {other, kThumbnailMakerEntry}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::string error;
        EXPECT_EQ(LoadThumbnailModule(c.path, error), nullptr);
        EXPECT_NE(error.find(c.cause), std::string::npos) << error;
    }
}
