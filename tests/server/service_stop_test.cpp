// A stop asked for by the system ends the service within a bound however busy its phones are:
// nothing new is admitted, the connections end, what waits is written and the pid file goes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

#include "common/ServiceProcess.h"
#include "common/SyncTestClient.h"
#include "support/DeviceClient.h"
#include "support/SharedService.h"

using namespace testing_support;

namespace {

using Clock = std::chrono::steady_clock;

// Six phones reconnect at once, and the stop is tried in three rounds, each on a fresh service.
const int kPhones = 6;
const int kRounds = 3;

std::vector<TestDevice> Phones()
{
    std::vector<TestDevice> phones;
    for (int i = 0; i < kPhones; ++i)
        phones.push_back({"Phone" + std::to_string(i), "02:00:00:00:0e:0" + std::to_string(i)});
    return phones;
}

// Each phone, from an address of its own, connects, pairs, sends a photo and leaves, again and
// again until told to stop.
class ReconnectingPhones {
public:
    ReconnectingPhones(int port, const std::vector<TestDevice>& phones)
    {
        // Starts one thread per phone at once; each thread takes a copy of its phone and its index
        // for its source address.
        for (size_t i = 0; i < phones.size(); ++i)
            m_threads.emplace_back([this, port, phone = phones[i], i] { Loop(port, phone, i); });
    }
    ~ReconnectingPhones()
    {
        // Sets the stop flag and joins. A thread checks the flag only between rounds, so the join
        // waits for the exchange in progress to end.
        m_stop = true;
        for (std::thread& thread : m_threads)
            thread.join();
    }
    int Stored() const { return m_stored; }

private:
    void Loop(int port, const TestDevice& phone, size_t index)
    {
        const std::string source = "127.0.0." + std::to_string(2 + index);
        for (int n = 0; !m_stop; ++n) {
            SyncTestClient client;
            // A connection that fails to open or authorise is retried after 20 ms rather than
            // ending the loop.
            if (!client.OpenAuthorised(port, 1, phone, "0000", source.c_str())) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                continue;
            }
            const std::string bytes = phone.name + " photo " + std::to_string(n);
            UploadPiece piece;
            piece.path = "DCIM/p" + std::to_string(n) + ".jpg";
            piece.size = bytes.size();
            piece.hash = Sha256Hex(bytes);
            // Only a piece the service accepts with 0 is counted.
            if (client.SendPiece(piece, bytes.data(), bytes.size()) == 0)
                ++m_stored;
        }
    }

    std::atomic<bool> m_stop{false};
    std::atomic<int> m_stored{0};
    std::vector<std::thread> m_threads;
};

} // namespace

TEST(ServiceStop, SigtermWhilePhonesReconnectInALoopEndsTheServiceWithinTenSecondsEveryTime)
{
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ServiceProcess service;
        const int port = FreeLoopbackPort();
        ASSERT_TRUE(server_testing::StartSyncService(service, SyncServiceConfig(port, FreeLoopbackPort(), Phones())));
        // Declared after the service, so the phones are joined before the service object goes at
        // the end of the round.
        ReconnectingPhones phones(port, Phones());
        // SIGTERM comes only once at least two pieces per phone are stored, so the stop meets
        // phones in the middle of their loops.
        ASSERT_TRUE(server_testing::WaitFor([&] { return phones.Stored() >= 2 * kPhones; }, 30000))
            << service.ReadLog();

        const Clock::time_point asked = Clock::now();
        ASSERT_EQ(kill(service.Pid(), SIGTERM), 0);
        // WaitForExit returns -1 if the process still runs after 15000 ms. The exit must come
        // within 10 s and by the SIGTERM itself, with the log line written and the pid file
        // removed.
        const int status = service.WaitForExit(15000);
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked);
        ASSERT_NE(status, -1) << "still running 15 s after SIGTERM";
        EXPECT_LT(took.count(), 10000);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
        EXPECT_NE(service.ReadLog().find("Service stopped."), std::string::npos);
        struct stat info;
        EXPECT_NE(stat(service.PidFile().c_str(), &info), 0) << "the pid file is left";
    }
}
