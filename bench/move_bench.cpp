// A main-folder move of 10,000 files holding 2 GiB through a controller connection of the real
// service, against `cp -a` + `sync` + `rm -rf` of an identical tree on the same disk, in
// alternating rounds (medians of three).
//
// What the baseline does not do: it sums nothing beforehand and checks no free space; it
// writes no record that lets a start after a kill clean up; it does not check that the copy
// holds as many files and bytes as the source; it saves no setting between the sync and the
// deletion; and it copies absolute links as they stand, where the move makes those that point
// into the old folder point into the new one. Its `sync` flushes every file system, the move's
// sync only the new folder's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "protocol/MessageHeader.h"
#include "support/BenchService.h"

using namespace bench_support;

namespace {

const int kRounds = 3;
const int kFiles = 10000;
const int kFolders = 20;
const std::uint64_t kTotalBytes = 2ULL << 30;

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double LoadAverage()
{
    double load = 0;
    std::ifstream("/proc/loadavg") >> load;
    return load;
}

// kFiles files of different sizes, summing to about kTotalBytes, in kFolders folders of the
// device folder; the bytes are slices of one random pattern. The sum is returned.
std::uint64_t MakeLibrary(const std::string& device)
{
    std::vector<char> pattern(8 << 20);
    XorShift32 random;
    random.Fill(pattern);
    const std::uint64_t average = kTotalBytes / kFiles;
    std::uint64_t total = 0;
    for (int folder = 0; folder < kFolders; ++folder)
        Run("mkdir -p '" + device + "/Sync Folder/d" + std::to_string(folder) + "'");
    for (int i = 0; i < kFiles; ++i) {
        const std::uint64_t size = random.Next() % (2 * average);
        const std::string path =
            device + "/Sync Folder/d" + std::to_string(i % kFolders) + "/f" + std::to_string(i) + ".jpg";
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const size_t at = random.Next() % (pattern.size() - size);
        if (fd < 0 || write(fd, pattern.data() + at, size) != static_cast<ssize_t>(size))
            throw std::runtime_error("can't make " + path);
        close(fd);
        total += size;
    }
    return total;
}

std::string MoveBody(const std::string& to)
{
    return std::string(kXmlHead) + "<Root><Preferences name=\"Bench\" storage=\"" + to +
           "\" status=\"0\" lang=\"en\"/></Root>";
}

// A controller connection of its own: the service ends one that is silent for 15 s.
double ServiceMove(const Service& service, const std::string& to)
{
    Run("sync");
    Connection controller(service.Port());
    controller.Open(2, 0);
    const Clock::time_point start = Clock::now();
    const Reply reply = controller.Request(eSetPreferences, MoveBody(to));
    const double seconds = Since(start);
    if (reply.code != 0)
        throw std::runtime_error("the move answered " + std::to_string(reply.code));
    return seconds;
}

double Baseline(const std::string& from, const std::string& to)
{
    Run("sync");
    const Clock::time_point start = Clock::now();
    Run("cp -a '" + from + "' '" + to + "' && sync && rm -rf '" + from + "'");
    return Since(start);
}

void BM_MainFolderMove(benchmark::State& state)
{
    for (auto _ : state) {
        Service service(1);
        const std::uint64_t bytes = MakeLibrary(service.DeviceFolder(0));
        const std::string libraries[2] = {service.Root() + "/library0", service.Root() + "/library1"};
        const std::string baselines[2] = {service.Root() + "/baseline0", service.Root() + "/baseline1"};
        Run("cp -a '" + service.Root() + "/prefix/media/KORVELSyncStorage' '" + baselines[0] + "'");
        const double loadBefore = LoadAverage();
        std::vector<double> moves, copies;
        for (int round = 0; round < kRounds; ++round) {
            // Each side in turn goes first.
            if (round % 2)
                copies.push_back(Baseline(baselines[round % 2], baselines[(round + 1) % 2]));
            moves.push_back(ServiceMove(service, libraries[round % 2]));
            if (round % 2 == 0)
                copies.push_back(Baseline(baselines[round % 2], baselines[(round + 1) % 2]));
        }
        const double move = Median(moves);
        const double baseline = Median(copies);
        state.SetIterationTime(move);
        state.counters["files"] = kFiles;
        state.counters["GiB"] = static_cast<double>(bytes) / (1 << 30);
        state.counters["move_s"] = move;
        state.counters["cp_sync_rm_s"] = baseline;
        state.counters["speed_ratio"] = baseline / move;
        state.counters["load_before"] = loadBefore;
        state.counters["load_after"] = LoadAverage();
    }
}

} // namespace

BENCHMARK(BM_MainFolderMove)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
