// An upload broken off in the middle of a piece, by the device going away or by the service
// being killed, and resumed from what the presence check reports.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <sys/stat.h>
#include <thread>

#include "common/PatternBytes.h"
#include "common/ServiceProcess.h"
#include "common/SyncTestClient.h"

using namespace testing_support;

namespace {

const TestDevice kPhone{"Phone", "02:00:00:00:03:01", 1};
const size_t kFileSize = 8 << 20;
const size_t kSentBeforeBreak = 3 << 20;

long long SizeOf(const std::string& path)
{
    struct stat status;
    return stat(path.c_str(), &status) == 0 ? static_cast<long long>(status.st_size) : -1;
}

bool WaitUntil(const std::function<bool()>& condition, int timeoutMs)
{
    for (int waited = 0; waited < timeoutMs; waited += 20) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return condition();
}

class UploadResume : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_port = FreeLoopbackPort();
        ASSERT_EQ(mkdir((m_service.Prefix() + "/media/KORVELSyncStorage").c_str(), 0755), 0);
        m_service.WriteConfig(SyncServiceConfig(m_port, FreeLoopbackPort(), {kPhone}));
        StartService();
        m_bytes = testing_support::PatternBytes(kFileSize, 42);
        m_piece = UploadPiece{"DCIM/VID_1.mp4", 4, "2024-03-01 10:20:30", 0, kFileSize, Sha256Hex(m_bytes)};
    }

    void StartService()
    {
        const size_t started = Started();
        m_service.Start();
        ASSERT_TRUE(WaitUntil([&] { return Started() > started; }, 10000)) << m_service.ReadLog();
    }
    size_t Started() const
    {
        const std::string log = m_service.ReadLog();
        size_t count = 0;
        for (size_t at = log.find("UDP Thread is waiting"); at != std::string::npos;
             at = log.find("UDP Thread is waiting", at + 1))
            ++count;
        return count;
    }

    std::string Stored() const { return m_service.Prefix() + "/media/KORVELSyncStorage/Phone/Video/VID_1.mp4"; }

    // A sync connection; the broken one may still be listed for a moment.
    void OpenSync(SyncTestClient& client)
    {
        ASSERT_TRUE(WaitUntil([&] { return client.OpenAuthorised(m_port, 1, kPhone); }, 10000));
    }

    // Sends the upload message and the first part of the bytes only.
    void StartPiece(SyncTestClient& client)
    {
        OpenSync(client);
        ASSERT_TRUE(client.Send(2005, UploadBody(m_piece)));
        ASSERT_TRUE(client.SendBytes(m_bytes.data(), kSentBeforeBreak));
    }

    // What the presence check reports as already received, or -1 when the file is not needed.
    long long ResumeOffset(SyncTestClient& client)
    {
        const ListedFile listed{"/sdcard/DCIM/VID_1.mp4", "DCIM/VID_1.mp4", 4, "2024-03-01 10:20:30"};
        EXPECT_EQ(client.Request(2004, FileListBody({listed})), 0);
        if (ElementCount(client.last.body, "File") != 1)
            return -1;
        EXPECT_EQ(AttributeOf(client.last.body, "File", "absolutepath"), listed.absolutePath);
        return std::stoll(AttributeOf(client.last.body, "File", "lastreceivedbyte"));
    }

    void ResumeAndCheck(SyncTestClient& client)
    {
        const long long offset = ResumeOffset(client);
        ASSERT_EQ(offset, SizeOf(Stored() + "_tmp"));
        ASSERT_GT(offset, 0);
        UploadPiece rest = m_piece;
        rest.offset = static_cast<uint64_t>(offset);
        rest.size = kFileSize - rest.offset;
        ASSERT_EQ(client.SendPiece(rest, m_bytes.data() + offset, rest.size), 0);
        EXPECT_TRUE(ReadWholeFile(Stored()) == m_bytes);
        EXPECT_EQ(SizeOf(Stored() + "_tmp"), -1);
        EXPECT_EQ(ResumeOffset(client), -1);
    }

    ServiceProcess m_service;
    int m_port = 0;
    std::string m_bytes;
    UploadPiece m_piece;
};

} // namespace

TEST_F(UploadResume, AfterTheConnectionIsCutMidPiece)
{
    SyncTestClient first;
    StartPiece(first);
    first.Close();

    SyncTestClient second;
    OpenSync(second);
    EXPECT_EQ(SizeOf(Stored()), -1);
    EXPECT_EQ(ResumeOffset(second), static_cast<long long>(kSentBeforeBreak));
    ResumeAndCheck(second);
}

TEST_F(UploadResume, AfterTheServiceIsKilledMidPiece)
{
    SyncTestClient first;
    StartPiece(first);
    ASSERT_TRUE(WaitUntil([&] { return SizeOf(Stored() + "_tmp") >= static_cast<long long>(1 << 20); }, 10000));
    m_service.Kill();
    first.Close();
    EXPECT_EQ(SizeOf(Stored()), -1);

    StartService();
    SyncTestClient second;
    OpenSync(second);
    ResumeAndCheck(second);
}
