// Upload throughput of the real service against writing the same bytes with fsync.
//
// One run: a private copy of korvelsyncd in a temporary folder, a known device in its
// config.cfg, 1 GiB sent over loopback in pieces of 64 MiB (the last one carrying the
// SHA-256), and, on the same disk, the same bytes written to a file and synced, in alternating
// rounds. Reported: both median throughputs, their ratio and the service's peak resident set
// (VmHWM), also as it stood before the first upload.
#include <benchmark/benchmark.h>

#include <chrono>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/sha256.h"
#include "protocol/MessageHeader.h"
#include "support/BenchService.h"

using namespace bench_support;

namespace {

const size_t kPattern = 64 << 20;        // one piece
const size_t kPieces = 16;               // 1 GiB in all
const size_t kWriteChunk = 2 << 20;      // the service's receive chunk
const int kRounds = 3;

using Clock = std::chrono::steady_clock;

double WriteWithFsync(const std::string& path, const std::vector<char>& pattern)
{
    const Clock::time_point start = Clock::now();
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    for (size_t piece = 0; piece < kPieces; ++piece)
        for (size_t at = 0; at < pattern.size(); at += kWriteChunk)
            if (write(fd, pattern.data() + at, kWriteChunk) != static_cast<ssize_t>(kWriteChunk))
                throw std::runtime_error("write failed");
    if (fsync(fd) != 0 || close(fd) != 0)
        throw std::runtime_error("fsync failed");
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    unlink(path.c_str());
    return seconds;
}

double Upload(const Service& service, const std::vector<char>& pattern, const std::string& hash)
{
    Connection connection(service.Port());
    connection.Open(1, 0);

    const Clock::time_point start = Clock::now();
    for (size_t piece = 0; piece < kPieces; ++piece) {
        const std::string body = std::string(kXmlHead) + "<Root><TransferInfo packetsize=\"" +
                                 std::to_string(pattern.size()) + "\" hash=\"" +
                                 (piece + 1 == kPieces ? hash : "0") +
                                 "\"/><File relativepath=\"bench.mp4\" lastmoddate=\"2024-03-01 10:20:30\" "
                                 "filetype=\"4\" lastreceivedbyte=\"" +
                                 std::to_string(piece * pattern.size()) + "\"/></Root>";
        connection.Send(eRecvMediaFile, body);
        connection.SendBytes(pattern.data(), pattern.size());
        if (connection.Next().code != 0)
            throw std::runtime_error("piece refused");
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_UploadAgainstFsyncWrite(benchmark::State& state)
{
    std::vector<char> pattern(kPattern);
    XorShift32().Fill(pattern);
    sha256_context context;
    sha256_starts(&context);
    for (size_t piece = 0; piece < kPieces; ++piece)
        for (size_t at = 0; at < pattern.size(); at += kWriteChunk)
            sha256_update(&context, reinterpret_cast<const uint8_t*>(pattern.data() + at), kWriteChunk);
    const std::string hash = bench_support::HexDigest(context);
    const double megabytes = static_cast<double>(kPattern * kPieces) / (1 << 20);

    for (auto _ : state) {
        // Rounds alternate, so that both sides meet the same state of the disk; medians count.
        Service service(1);
        const std::string baselineFile = service.Root() + "/prefix/media/baseline.bin";
        const std::string stored = service.DeviceFolder(0) + "/Video/bench.mp4";
        // What the service holds before any upload: mostly the shared libraries it maps.
        const long idleKiB = service.StatusKiB("VmHWM");
        std::vector<double> baselines, uploads;
        for (int round = 0; round < kRounds; ++round) {
            baselines.push_back(WriteWithFsync(baselineFile, pattern));
            uploads.push_back(Upload(service, pattern, hash));
            unlink(stored.c_str());
        }
        baselines.push_back(WriteWithFsync(baselineFile, pattern));
        const double baseline = Median(baselines);
        const double upload = Median(uploads);
        state.SetIterationTime(upload);
        state.counters["upload_MiBps"] = megabytes / upload;
        state.counters["fsync_write_MiBps"] = megabytes / baseline;
        state.counters["ratio"] = baseline / upload;
        state.counters["service_VmHWM_MiB"] = static_cast<double>(service.StatusKiB("VmHWM")) / 1024;
        state.counters["service_VmHWM_idle_MiB"] = static_cast<double>(idleKiB) / 1024;
    }
    state.counters["sha_ni"] = sha256_select_engine(Sha256Engine::ShaNi) ? 1 : 0;
    sha256_select_engine(Sha256Engine::Auto);
}

} // namespace

BENCHMARK(BM_UploadAgainstFsyncWrite)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
