/*
 * Runs each file in the corpus directory through the fuzz target and expects it to return 0. The
 * build points KORVEL_CORPUS_DIR at that directory. The final check fails the test when the
 * directory holds no files.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

// Runs the fuzz target over its seed corpus, so every compiler checks the seeds.
TEST(FuzzCorpus, EverySeedPassesTheTarget)
{
    size_t seeds = 0;
    for (const auto& entry : std::filesystem::directory_iterator(KORVEL_CORPUS_DIR)) {
        std::ifstream in(entry.path(), std::ios::binary);
        const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        SCOPED_TRACE(entry.path().filename().string());
        // SCOPED_TRACE above names the failing seed file in the report.
        EXPECT_EQ(LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), 0);
        ++seeds;
    }
    EXPECT_GT(seeds, 0u);
}
