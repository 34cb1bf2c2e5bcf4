// Two connections of one device, a sync and a browse one, uploading at once to one stored file:
// two relative paths that store under one name, or two pieces of one file. The first upload's
// bytes are sent in two parts with the other upload sent in between, so the two always meet.
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/filesystem/operations.hpp>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

#include "common/PatternBytes.h"
#include "common/SyncTestClient.h"
#include "support/DeviceClient.h"
#include "support/SharedService.h"

using namespace testing_support;
namespace fs = boost::filesystem;

namespace {

const TestDevice kPhone{"Phone", "02:00:00:00:0e:01", 1};
const TestDevice kTablet{"Tablet", "02:00:00:00:0e:02", 1};
const char kDate[] = "2024-03-01 10:20:30";
const int kRounds = 24;
const size_t kFileSize = 256 << 10;
const size_t kFirstPart = 96 << 10;

long long SizeOf(const std::string& path)
{
    struct stat status;
    return stat(path.c_str(), &status) == 0 ? static_cast<long long>(status.st_size) : -1;
}

// The hash that hashes.cfg holds for a file of the device, or "" without a row.
std::string HashRow(const std::string& hashes, const std::string& relativePath)
{
    const std::string row = "<File path=\"" + relativePath + "\" hash=\"";
    const size_t at = hashes.find(row);
    return at == std::string::npos ? "" : hashes.substr(at + row.size(), 64);
}

class UploadSameTarget : public server_testing::SharedSyncService {
protected:
    static void SetUpTestSuite()
    {
        StartService([](int port) { return SyncServiceConfig(port, FreeLoopbackPort(), {kPhone, kTablet}); });
    }

    void SetUp() override
    {
        OpenAuthorised(m_sync, 1, kPhone);
        OpenAuthorised(m_browse, 0, kPhone);
        OpenAuthorised(m_tablet, 1, kTablet);
    }

    static std::string Photo() { return s_service->Prefix() + "/media/KORVELSyncStorage/Phone/Photo/"; }

    // Sends the upload message of piece and the first part of its bytes on the sync connection,
    // and waits until the service has written them to the temporary file of target.
    void StartPiece(const UploadPiece& piece, const std::string& bytes, const std::string& target)
    {
        ASSERT_TRUE(m_sync.Send(2005, UploadBody(piece)));
        ASSERT_TRUE(m_sync.SendBytes(bytes.data(), kFirstPart));
        ASSERT_TRUE(server_testing::WaitFor(
            [&] { return SizeOf(target + "_tmp") == static_cast<long long>(kFirstPart); }, 10000))
            << s_service->ReadLog();
    }

    // Sends the rest of the piece's bytes: its reply's status, or -1.
    int FinishPiece(const std::string& bytes)
    {
        if (!m_sync.SendBytes(bytes.data() + kFirstPart, bytes.size() - kFirstPart) ||
            !m_sync.ReceiveReply(m_sync.last, 60000))
            return -1;
        return StatusOf(m_sync.last.body);
    }

    // A small file of another name from the other known phone, and from the device's browse
    // connection: each is received at once although the first upload has not ended.
    void OthersGetThrough(int round)
    {
        const std::string bytes = PatternBytes(3000, 1000 + round);
        const std::string name = "y" + std::to_string(round) + ".jpg";
        EXPECT_EQ(m_tablet.SendPiece({"DCIM/" + name, 1, kDate, 0, bytes.size(), Sha256Hex(bytes)}, bytes.data(),
                                     bytes.size()),
                  0);
        EXPECT_EQ(m_browse.SendPiece({"Camera/" + name, 1, kDate, 0, bytes.size(), Sha256Hex(bytes)}, bytes.data(),
                                     bytes.size()),
                  0);
    }

    // hashes.cfg as the end of a sync writes it, once it holds a row for the file named last.
    std::string Hashes(const std::string& last)
    {
        EXPECT_EQ(m_sync.Request(2006, SyncCompletedBody("2024-05-06 07:08:09")), 0);
        const std::string path = s_service->ConfigDir() + "/hashes.cfg";
        server_testing::WaitFor([&] { return !HashRow(ReadWholeFile(path), last).empty(); }, 10000);
        return ReadWholeFile(path);
    }

    SyncTestClient m_sync, m_browse, m_tablet;
};

// One round's uploads of two files to Photo/x<round>.jpg: the replies, in the order they came.
struct Round {
    std::string name;
    std::vector<std::pair<int, std::string>> replies;
};

// What went wrong in a round: every upload answered 0 is whole in the folder, the stored file is
// the last of them and its row in hashes.cfg is its hash; "" when all holds.
std::string Judge(const Round& round, const std::string& folder, const std::string& hashes)
{
    std::vector<std::string> kept;
    const std::string stem = round.name.substr(0, round.name.size() - 4);
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        const std::string file = entry.path().filename().string();
        if (file == round.name || file.rfind(stem + " - ", 0) == 0)
            kept.push_back(ReadWholeFile(entry.path().string()));
    }
    std::string wrong;
    const std::string* last = nullptr;
    for (const auto& reply : round.replies) {
        if (reply.first != 0 && reply.first != 101)
            wrong += " answered " + std::to_string(reply.first) + ";";
        if (reply.first != 0)
            continue;
        last = &reply.second;
        if (std::find(kept.begin(), kept.end(), reply.second) == kept.end())
            wrong += " an acknowledged file is not whole on disk;";
    }
    const std::string stored = ReadWholeFile(folder + round.name);
    if (last == nullptr || stored != *last)
        wrong += " the stored file is not the last acknowledged one;";
    if (HashRow(hashes, "Photo/" + round.name) != Sha256Hex(stored))
        wrong += " its hashes.cfg row is not its hash;";
    if (SizeOf(folder + round.name + "_tmp") != -1)
        wrong += " a temporary file is left;";
    return wrong;
}

} // namespace

TEST_F(UploadSameTarget, TwoPathsThatStoreUnderOneNameNeverMixOrLoseAnAcknowledgedFile)
{
    std::vector<Round> rounds;
    for (int i = 0; i < kRounds; ++i) {
        Round round{"x" + std::to_string(i) + ".jpg", {}};
        const std::string first = PatternBytes(kFileSize, 2 * i + 1), second = PatternBytes(kFileSize, 2 * i + 2);
        const UploadPiece firstPiece{"DCIM/" + round.name, 1, kDate, 0, kFileSize, Sha256Hex(first)};
        const UploadPiece secondPiece{"Camera/" + round.name, 1, kDate, 0, kFileSize, Sha256Hex(second)};
        ASSERT_NO_FATAL_FAILURE(StartPiece(firstPiece, first, Photo() + round.name));
        const int met = m_browse.SendPiece(secondPiece, second.data(), second.size());
        ASSERT_NE(met, -1) << s_service->ReadLog();
        if (met == 0)
            round.replies.emplace_back(met, second);
        OthersGetThrough(i);
        const int finished = FinishPiece(first);
        ASSERT_NE(finished, -1) << s_service->ReadLog();
        round.replies.emplace_back(finished, first);
        if (met != 0)
            round.replies.emplace_back(m_browse.SendPiece(secondPiece, second.data(), second.size()), second);
        rounds.push_back(round);
    }

    const std::string hashes = Hashes("Photo/" + rounds.back().name);
    int wrong = 0;
    std::string report;
    for (const Round& round : rounds) {
        const std::string what = Judge(round, Photo(), hashes);
        if (!what.empty()) {
            ++wrong;
            report += round.name + ":" + what + "\n";
        }
    }
    EXPECT_EQ(wrong, 0) << wrong << " of " << kRounds << " rounds went wrong:\n" << report;
}

// A file sent in two pieces: while its first piece arrives, the other connection's upload of the
// whole file is refused and does not cut it; the second piece then comes on that connection.
TEST_F(UploadSameTarget, APartialFileIsNotCutByAnotherConnectionAndResumesOnEither)
{
    const std::string bytes = PatternBytes(2 * kFileSize, 77);
    const std::string target = Photo() + "resumed.jpg";
    const UploadPiece head{"DCIM/resumed.jpg", 1, kDate, 0, kFileSize, "0"};
    ASSERT_NO_FATAL_FAILURE(StartPiece(head, bytes.substr(0, kFileSize), target));

    const UploadPiece whole{"Camera/resumed.jpg", 1, kDate, 0, bytes.size(), Sha256Hex(bytes)};
    EXPECT_EQ(m_browse.SendPiece(whole, bytes.data(), bytes.size()), 101);
    EXPECT_TRUE(ReadWholeFile(target + "_tmp") == bytes.substr(0, kFirstPart)) << SizeOf(target + "_tmp");
    EXPECT_EQ(FinishPiece(bytes.substr(0, kFileSize)), 0);
    EXPECT_TRUE(ReadWholeFile(target + "_tmp") == bytes.substr(0, kFileSize)) << SizeOf(target + "_tmp");

    const ListedFile listed{"/sdcard/Camera/resumed.jpg", "Camera/resumed.jpg", 1, kDate};
    ASSERT_EQ(m_browse.Request(2004, FileListBody({listed})), 0);
    EXPECT_EQ(AttributeOf(m_browse.last.body, "File", "lastreceivedbyte"), std::to_string(kFileSize));
    const UploadPiece tail{"Camera/resumed.jpg", 1, kDate, kFileSize, kFileSize, Sha256Hex(bytes)};
    ASSERT_EQ(m_browse.SendPiece(tail, bytes.data() + kFileSize, kFileSize), 0);
    EXPECT_TRUE(ReadWholeFile(target) == bytes) << SizeOf(target);
    EXPECT_EQ(SizeOf(target + "_tmp"), -1);
    EXPECT_EQ(HashRow(Hashes("Photo/resumed.jpg"), "Photo/resumed.jpg"), Sha256Hex(bytes));
}
