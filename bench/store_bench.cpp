// A large store: a browsable listing of 50,000 stored files (time, resident set added at its
// peak and two seconds later), balancing 12,500, 25,000 and 50,000 Sync Folder entries with the
// device winning (time per entry) and 50,000 with the computer winning, the reply to an end of
// sync with 50,000 recorded hashes against 100, and the resident set of the idle service.
// Medians of three rounds.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "protocol/MessageHeader.h"
#include "support/BenchService.h"

using namespace bench_support;

namespace {

const int kRounds = 3;
const int kFiles = 50000;

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// count small files name_0 ... in folder, dated 2024-03-01 10:20:30 UTC.
void MakeFiles(const std::string& folder, const std::string& name, int count)
{
    Run("mkdir -p '" + folder + "'");
    for (int i = 0; i < count; ++i) {
        const std::string path = folder + "/" + name + std::to_string(i) + ".jpg";
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const std::string bytes = "photo " + std::to_string(i);
        if (fd < 0 || write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
            throw std::runtime_error("can't make " + path);
        const timespec times[2] = {{1709288430, 0}, {1709288430, 0}};
        futimens(fd, times);
        close(fd);
    }
}

// The peak of the resident set (KiB) from now until done is set, sampled every millisecond.
class PeakSampler {
public:
    explicit PeakSampler(const Service& service) : m_Service(service), m_Thread([this] { Loop(); }) {}
    long Stop()
    {
        m_bDone = true;
        m_Thread.join();
        return m_nPeak;
    }

private:
    void Loop()
    {
        while (!m_bDone) {
            m_nPeak = std::max(m_nPeak, m_Service.StatusKiB("VmRSS"));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    const Service& m_Service;
    std::atomic<bool> m_bDone{false};
    long m_nPeak = 0;
    std::thread m_Thread;
};

std::string ListRequest(int device)
{
    return std::string(kXmlHead) + "<Root><FileListInfo mac=\"" + BenchMac(device) + "\" filetypes=\"1\"/></Root>";
}

std::string SyncFolderList(int count)
{
    std::string body = std::string(kXmlHead) + "<Root><FileList>";
    for (int i = 0; i < count; ++i) {
        const std::string name = "s" + std::to_string(i) + ".jpg";
        body += "<File lastreceivedbyte=\"0\" filetype=\"128\" lastmoddate=\"2024-03-01 10:20:30\" relativepath=\"" +
                name + "\" absolutepath=\"/sdcard/Sync/" + name + "\"/>";
    }
    return body + "</FileList></Root>";
}

// The reply time of an end of sync that follows the upload of one new file.
double EndOfSync(const Service& service, int round)
{
    std::this_thread::sleep_for(std::chrono::seconds(1));
    Connection connection(service.Port());
    connection.Open(1, 0);
    const std::string bytes = "end of sync " + std::to_string(round);
    connection.Send(eRecvMediaFile, UploadBody("DCIM/end" + std::to_string(round) + ".jpg", 1, bytes.size(),
                                               Sha256Hex(bytes.data(), bytes.size())));
    connection.SendBytes(bytes.data(), bytes.size());
    if (connection.Next().code != 0)
        throw std::runtime_error("upload refused");
    const Clock::time_point start = Clock::now();
    if (connection.Request(eSyncIsCompleted, std::string(kXmlHead) +
                                                 "<Root><SyncDate date=\"2024-05-06 07:08:09\"/></Root>")
            .code != 0)
        throw std::runtime_error("end of sync refused");
    return Since(start);
}

// Entries of the device-wins balancing rounds: the time per entry shows whether it is linear.
const int kBalanceSizes[] = {12500, 25000, 50000};

// One device-wins balancing of the whole Sync Folder of bench device `device`.
double DeviceWins(const Service& service, int device, const std::string& list)
{
    std::this_thread::sleep_for(std::chrono::seconds(1));
    Connection sync(service.Port());
    sync.Open(1, device, 0);
    const Clock::time_point start = Clock::now();
    if (sync.Request(eBalanceFilesList, list).code != 0)
        throw std::runtime_error("balancing failed");
    return Since(start);
}

void BM_LargeStore(benchmark::State& state)
{
    const int balanceDevices = static_cast<int>(sizeof(kBalanceSizes) / sizeof(kBalanceSizes[0]));
    for (auto _ : state) {
        // Device 0 holds the photos; devices 1, 2, ... the Sync Folders of the balancing sizes.
        Service big(1 + balanceDevices);
        Service small(1);
        state.counters["idle_VmRSS_MiB"] = big.StatusKiB("VmRSS") / 1024.0;
        MakeFiles(big.DeviceFolder(0) + "/Photo", "IMG_", kFiles);
        for (int i = 0; i < balanceDevices; ++i)
            MakeFiles(big.DeviceFolder(1 + i) + "/Sync Folder", "s", kBalanceSizes[i]);
        MakeFiles(small.DeviceFolder(0) + "/Photo", "IMG_", 100);

        std::vector<double> listings, peaks, afters, computerWins, bigEnds, smallEnds;
        std::vector<std::vector<double>> deviceWins(balanceDevices);
        {
            // The first listing also hashes every file; the rounds below find them recorded.
            Connection browse(big.Port());
            browse.Open(0, 0);
            browse.Request(eGetMediaFileList, ListRequest(0));
            Connection smallBrowse(small.Port());
            smallBrowse.Open(0, 0);
            smallBrowse.Request(eGetMediaFileList, ListRequest(0));
        }
        // The listing rounds come first, so that the resident set they start from holds
        // nothing of the other work.
        for (int round = 0; round < kRounds; ++round) {
            // The device's previous connection leaves first.
            std::this_thread::sleep_for(std::chrono::seconds(1));
            Connection browse(big.Port());
            browse.Open(0, 0);
            const long before = big.StatusKiB("VmRSS");
            PeakSampler sampler(big);
            const Clock::time_point start = Clock::now();
            const Reply reply = browse.Request(eGetMediaFileList, ListRequest(0));
            listings.push_back(Since(start));
            peaks.push_back((sampler.Stop() - before) / 1024.0);
            if (reply.code != 0 || reply.body.size() < static_cast<size_t>(kFiles) * 100)
                throw std::runtime_error("listing failed");
            std::this_thread::sleep_for(std::chrono::seconds(2));
            afters.push_back((big.StatusKiB("VmRSS") - before) / 1024.0);
        }
        std::vector<std::string> devicesLists;
        for (const int size : kBalanceSizes)
            devicesLists.push_back(SyncFolderList(size));
        for (int round = 0; round < kRounds; ++round) {
            for (int i = 0; i < balanceDevices; ++i)
                deviceWins[i].push_back(DeviceWins(big, 1 + i, devicesLists[i]));
            {
                std::this_thread::sleep_for(std::chrono::seconds(1));
                Connection sync(big.Port());
                sync.Open(1, balanceDevices, 1);
                const Clock::time_point start = Clock::now();
                if (sync.Request(eBalanceFilesList, std::string(kXmlHead) + "<Root><FileList/></Root>").code != 0)
                    throw std::runtime_error("balancing failed");
                computerWins.push_back(Since(start));
            }
            bigEnds.push_back(EndOfSync(big, round));
            smallEnds.push_back(EndOfSync(small, round));
        }
        state.SetIterationTime(Median(listings));
        state.counters["listing_50k_s"] = Median(listings);
        state.counters["listing_peak_added_MiB"] = Median(peaks);
        state.counters["listing_added_after_2s_MiB"] = Median(afters);
        for (int i = 0; i < balanceDevices; ++i) {
            const std::string entries = std::to_string(kBalanceSizes[i]);
            state.counters["balance_device_wins_" + entries + "_s"] = Median(deviceWins[i]);
            state.counters["balance_device_wins_" + entries + "_us_per_entry"] =
                Median(deviceWins[i]) * 1e6 / kBalanceSizes[i];
        }
        state.counters["balance_computer_wins_50000_s"] = Median(computerWins);
        state.counters["end_of_sync_50k_hashes_ms"] = Median(bigEnds) * 1000;
        state.counters["end_of_sync_100_hashes_ms"] = Median(smallEnds) * 1000;
    }
}

} // namespace

BENCHMARK(BM_LargeStore)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
