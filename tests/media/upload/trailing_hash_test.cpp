// The hash that a second thread keeps up behind the writes of an upload.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "common/PatternBytes.h"
#include "common/SyncTestClient.h"
#include "media/upload/TrailingHash.h"
#include "media/upload/UploadHash.h"
#include "support/TempDir.h"

namespace {

// Fixture that writes each file into its own temporary directory and hashes it through
// CTrailingHash.
class TrailingHashTest : public ::testing::Test {
protected:

    // Writes bytes to a new file in steps of the given size, reporting each, and returns the
    // hash text, or "failed".
    std::string WriteAndHash(const std::string& name, const std::string& bytes, size_t step)
    {
        // O_TRUNC makes a reused name start empty; the descriptor stays open past CTrailingHash's
        // lifetime.
        const int fd = open(m_dir.File(name).c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        EXPECT_GE(fd, 0);
        CUploadHash hash;
        bool finished;
        {
            // The inner block ends the CTrailingHash before close(fd), so it never outlives the
            // descriptor it reads back from.
            CTrailingHash trailing(fd, hash);
            for (size_t at = 0; at < bytes.size(); at += step) {
                // The last step takes the remainder: (1 << 20) + 1 bytes in steps of 65536 give 16
                // full writes and a final 1-byte write.
                const size_t count = std::min(step, bytes.size() - at);
                EXPECT_EQ(write(fd, bytes.data() + at, count), static_cast<ssize_t>(count));
                // Written receives the end offset written so far, not the size of this step.
                trailing.Written(at + count);
            }
            finished = trailing.Finish();
        }
        close(fd);
        // "failed" is never a hex digest, so a failed Finish can never equal the expected hash.
        return finished ? hash.HexDigest() : "failed";
    }

    media_test::TempDir m_dir;
};

} // namespace

TEST_F(TrailingHashTest, FilesOneAfterAnotherOnOneThreadEachGetTheirHash)
{
    const struct {
        size_t size;
        size_t step;
    } cases[] = {{0, 1}, {1, 1}, {100 << 10, 4096}, {(1 << 20) + 1, 65536}, {3 << 20, 1 << 20}, {300 << 10, 7}};
    int seed = 1;
    for (const auto& c : cases) {
        const std::string bytes = testing_support::PatternBytes(c.size, seed++);
        EXPECT_EQ(WriteAndHash("f" + std::to_string(seed), bytes, c.step), testing_support::Sha256Hex(bytes))
            << c.size;
    }
}

TEST_F(TrailingHashTest, AReadFailureIsReportedAndTheNextFileIsHashedAgain)
{
    const int fd = open(m_dir.File("short").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "abc", 3), 3);
    CUploadHash hash;
    {
        CTrailingHash trailing(fd, hash);
        // More than the file holds: the read back comes up short.
        trailing.Written(10);
        // Finish fails once Written has claimed more than the file holds.
        EXPECT_FALSE(trailing.Finish());
    }
    close(fd);

    const std::string bytes = testing_support::PatternBytes(200 << 10, 9);
    // A new CTrailingHash after the failed one still gets the correct hash.
    EXPECT_EQ(WriteAndHash("after", bytes, 8192), testing_support::Sha256Hex(bytes));
}

TEST_F(TrailingHashTest, WritersOnSeveralThreadsAtOnce)
{
    std::vector<std::string> results(8);
    std::vector<std::string> expected(8);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        const std::string bytes = testing_support::PatternBytes((512 << 10) + t, 20 + t);
        expected[t] = testing_support::Sha256Hex(bytes);
        // Seeding results with the expected value lets the loop start; it stops at the first file
        // whose hash differs.
        results[t] = expected[t];
        // Each thread writes only its own slot of results, and bytes is copied in, so the threads
        // share no data they change.
        threads.emplace_back([&, t, bytes] {
            // The first wrong hash is kept.
            for (int file = 0; file < 5 && results[t] == expected[t]; ++file)
                results[t] = WriteAndHash("t" + std::to_string(t) + "-" + std::to_string(file), bytes, 16384);
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(results, expected);
}
