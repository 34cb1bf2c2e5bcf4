// A large store, at 50,000 and 200,000 files, each request timed against a baseline in the
// same run and with the service's resident set: its peak during the request and what it holds
// two seconds after the reply, the connection still open. Medians of three interleaved rounds.
// The baselines run in a session of their own, as the service does.
//
//   listing (1501) of device 0's Photo folder     against os.scandir + stat of that folder in
//                                                 Python, timed inside Python (no start-up),
//                                                 which looks up no hash or shown file and
//                                                 builds, logs and sends no reply
//   new-file count (2007)                         time only
//   presence check (2004) of the same photos      against the listing; one in ten is listed by
//                                                 the device with another date, so the reply
//                                                 names a tenth of them
//   balancing, device wins (2008), Sync Folder    peak per entry; the list names every stored
//                                                 file with its date, so nothing is deleted
//   balancing, computer wins (2008)               against readdir + open + fstat + read +
//                                                 SHA-256 + close of the same files on one
//                                                 thread of a child process, which builds no
//                                                 reply and writes no log; the service reads
//                                                 and hashes on up to four threads
//   end of sync (2006) after one upload           with N hashes recorded against 100
//   pending push of a folder of 2,000 photos of   resident set only (its rate is measured
//   100 KiB to device 0, once after the rounds    against its own baseline elsewhere)
//
// The stores are made once and kept for later runs in $KORVEL_BENCH_STORE (default
// /var/tmp/korvel-store-bench), store-50000 and store-200000, each with a "complete" mark; the
// service is pointed at them as its main folder. Delete the folder to make them again. Device 0
// holds N photos of 60 to 200 bytes, one modification second each, in one folder; device 1 N
// Sync Folder files of 1 to 16 KiB in folders of 500. The page cache is warm: the baselines and
// the service read the same files in the same rounds.
//
//   build/bench/store_bench                                  both sizes
//   build/bench/store_bench --benchmark_filter=/50000        one size
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "protocol/MessageHeader.h"
#include "support/BenchService.h"
#include "support/OwnSession.h"

using namespace bench_support;

namespace {

const int kRounds = 3;
const int kFilesPerSyncFolder = 500;
// 2024-03-01 10:20:30 UTC; photo i is dated i seconds later.
const long kFirstDate = 1709288430;
const int kPushFiles = 2000;
const size_t kPushBytes = 100 << 10;
const char kStoreVersion[] = "photos 60-200 B dated kFirstDate+i; sync files 1-16 KiB in folders of 500\n";
const char kPushVersion[] = "push 2000 of 100 KiB\n";

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::string CacheFolder()
{
    const char* set = std::getenv("KORVEL_BENCH_STORE");
    return set && *set ? set : "/var/tmp/korvel-store-bench";
}

std::string DateText(long seconds)
{
    const time_t t = static_cast<time_t>(seconds);
    tm utc;
    gmtime_r(&t, &utc);
    char text[32];
    strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", &utc);
    return text;
}

std::string PhotoName(int i)
{
    char name[32];
    snprintf(name, sizeof(name), "IMG_%06d.jpg", i);
    return name;
}

std::string SyncRelative(int i)
{
    char name[48];
    snprintf(name, sizeof(name), "d%03d/doc_%06d.txt", i / kFilesPerSyncFolder, i);
    return name;
}

void MakeFile(const std::string& path, const std::vector<char>& bytes, size_t size, long date)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || write(fd, bytes.data(), size) != static_cast<ssize_t>(size))
        throw std::runtime_error("can't make " + path);
    const timespec times[2] = {{date, 0}, {date, 0}};
    futimens(fd, times);
    close(fd);
}

// The main folder of the store of n files, made when it is not complete yet.
std::string Store(int n)
{
    const std::string root = CacheFolder() + "/store-" + std::to_string(n);
    const std::string main = root + "/KORVELSyncStorage";
    if (ReadFile(root + "/complete") == kStoreVersion)
        return main;
    fprintf(stderr, "making the store of %d files in %s\n", n, root.c_str());
    Run("rm -rf '" + root + "' && mkdir -p '" + main + "/" + BenchName(0) + "/Photo'");
    XorShift32 random;
    std::vector<char> bytes(16 << 10);
    random.Fill(bytes);
    for (int i = 0; i < n; ++i)
        MakeFile(main + "/" + BenchName(0) + "/Photo/" + PhotoName(i), bytes, 60 + random.Next() % 141,
                 kFirstDate + i);
    for (int i = 0; i < n; ++i) {
        if (i % kFilesPerSyncFolder == 0)
            Run("mkdir -p '" + main + "/" + BenchName(1) + "/Sync Folder/" + SyncRelative(i).substr(0, 4) + "'");
        bytes[0] = static_cast<char>(i);
        MakeFile(main + "/" + BenchName(1) + "/Sync Folder/" + SyncRelative(i), bytes,
                 1024 + random.Next() % (15 << 10), kFirstDate);
    }
    WriteFile(root + "/complete", kStoreVersion);
    return main;
}

// The folder of photos a push sends, made when it is not complete yet.
std::string PushFolder(int n)
{
    const std::string push = CacheFolder() + "/store-" + std::to_string(n) + "/push";
    if (ReadFile(push + ".complete") == kPushVersion)
        return push;
    Run("rm -rf '" + push + "' && mkdir -p '" + push + "'");
    XorShift32 random;
    std::vector<char> photo(kPushBytes);
    random.Fill(photo);
    for (int i = 0; i < kPushFiles; ++i) {
        photo[0] = static_cast<char>(i);
        MakeFile(push + "/" + PhotoName(i), photo, photo.size(), kFirstDate + i);
    }
    WriteFile(push + ".complete", kPushVersion);
    return push;
}

std::string ListRequest(int device)
{
    return std::string(kXmlHead) + "<Root><FileListInfo mac=\"" + BenchMac(device) + "\" filetypes=\"1\"/></Root>";
}

// Device 0's own list of its photos; every tenth with a date one second off.
std::string PhotoList(int n)
{
    std::string body = std::string(kXmlHead) + "<Root><FileList>";
    for (int i = 0; i < n; ++i) {
        const std::string name = PhotoName(i);
        body += "<File lastreceivedbyte=\"0\" filetype=\"1\" lastmoddate=\"" +
                DateText(kFirstDate + i + (i % 10 == 0 ? 1 : 0)) + "\" relativepath=\"DCIM/Camera/" + name +
                "\" absolutepath=\"/storage/emulated/0/DCIM/Camera/" + name + "\"/>";
    }
    return body + "</FileList></Root>";
}

// Device 1's list of its Sync Folder, as stored.
std::string SyncFolderList(int n)
{
    const std::string date = DateText(kFirstDate);
    std::string body = std::string(kXmlHead) + "<Root><FileList>";
    for (int i = 0; i < n; ++i) {
        const std::string name = SyncRelative(i);
        body += "<File lastreceivedbyte=\"0\" filetype=\"128\" lastmoddate=\"" + date + "\" relativepath=\"" + name +
                "\" absolutepath=\"/storage/emulated/0/Sync/" + name + "\"/>";
    }
    return body + "</FileList></Root>";
}

size_t Count(const std::string& text, const std::string& what)
{
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++count;
    return count;
}

// os.scandir + stat of every file below folder, in seconds measured by Python itself, in a
// session of its own as the service runs.
double PythonScan(const std::string& folder, int expected)
{
    const std::string script =
        "import os, sys, time\n"
        "def walk(p):\n"
        "    n = 0\n"
        "    with os.scandir(p) as it:\n"
        "        for e in it:\n"
        "            if e.is_dir(follow_symlinks=False):\n"
        "                n += walk(e.path)\n"
        "            else:\n"
        "                e.stat()\n"
        "                n += 1\n"
        "    return n\n"
        "t = time.perf_counter()\n"
        "n = walk(sys.argv[1])\n"
        "print(time.perf_counter() - t, n)\n";
    const std::string path = CacheFolder() + "/scan.py";
    WriteFile(path, script);
    FILE* out = popen(("setsid -w python3 '" + path + "' '" + folder + "'").c_str(), "r");
    double seconds = -1;
    int files = 0;
    if (!out || fscanf(out, "%lf %d", &seconds, &files) != 2 || pclose(out) != 0 || files != expected)
        throw std::runtime_error("the Python scan failed");
    return seconds;
}

void HashTree(const std::string& folder, std::vector<char>& block, int& files)
{
    const std::unique_ptr<DIR, int (*)(DIR*)> directory(opendir(folder.c_str()), closedir);
    if (!directory)
        throw std::runtime_error("can't read " + folder);
    while (const dirent* entry = readdir(directory.get())) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        const std::string path = folder + "/" + name;
        if (entry->d_type == DT_DIR) {
            HashTree(path, block, files);
            continue;
        }
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat status;
        if (fd < 0 || fstat(fd, &status) != 0)
            throw std::runtime_error("can't open " + path);
        sha256_context context;
        sha256_starts(&context);
        ssize_t got;
        while ((got = read(fd, block.data(), block.size())) > 0)
            sha256_update(&context, reinterpret_cast<const uint8_t*>(block.data()), static_cast<uint32_t>(got));
        close(fd);
        benchmark::DoNotOptimize(HexDigest(context));
        ++files;
    }
}

// Read + SHA-256 of every file below folder, one thread, in a process in a session of its own.
double HashBaseline(const std::string& folder, int expected)
{
    return TimedInOwnSession([&] {
        std::vector<char> block(64 << 10);
        int files = 0;
        const Clock::time_point start = Clock::now();
        HashTree(folder, block, files);
        const double seconds = Since(start);
        if (files != expected)
            throw std::runtime_error("the hash baseline met " + std::to_string(files) + " files");
        return seconds;
    });
}

// One request's figures: seconds to the whole reply, and the resident set (MiB) just before
// the request, at its peak and two seconds after the reply, the connection still open.
struct Measured {
    double seconds;
    double before;
    double peak;
    double after;
    Reply reply;
};

double MiB(long kib) { return kib / 1024.0; }

Measured Measure(const Service& service, int type, int device, int priority, int command, const std::string& body)
{
    // The previous connection of the device leaves first.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    Connection connection(service.Port());
    connection.Open(type, device, priority);
    service.ResetPeak();
    Measured measured;
    measured.before = MiB(service.StatusKiB("VmRSS"));
    const Clock::time_point start = Clock::now();
    measured.reply = connection.Request(command, body);
    measured.seconds = Since(start);
    measured.peak = MiB(service.StatusKiB("VmHWM"));
    std::this_thread::sleep_for(std::chrono::seconds(2));
    measured.after = MiB(service.StatusKiB("VmRSS"));
    if (measured.reply.code != 0)
        throw std::runtime_error("request " + std::to_string(command) + " answered " +
                                 std::to_string(measured.reply.code));
    return measured;
}

// The reply time of an end of sync that follows the upload of one new file by device.
double EndOfSync(const Service& service, int device, int round)
{
    std::this_thread::sleep_for(std::chrono::seconds(1));
    Connection connection(service.Port());
    connection.Open(1, device);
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

// Device 0 on a pending connection takes a queued task of the push folder whole; the figures
// are those of Measure, from the task's queuing to its last file.
Measured Push(const Service& service, const std::string& folder)
{
    std::this_thread::sleep_for(std::chrono::seconds(1));
    Connection device(service.Port());
    device.Open(3, 0);
    service.ResetPeak();
    Measured measured;
    measured.before = MiB(service.StatusKiB("VmRSS"));
    const Clock::time_point start = Clock::now();
    const std::string pending = service.ConfigDir() + "/Pending";
    Run("mkdir -p '" + pending + "'");
    WriteFile(pending + "/.task.part", BenchMac(0) + "\n==\n" + folder + "\n");
    Run("mv '" + pending + "/.task.part' '" + pending + "/task.dat'");
    const std::string status = "<StandardResponse code=\"0\" text=\"\"/>";
    const std::string answer = std::string(kXmlHead) + "<Root>" + status + "</Root>";
    int files = 0;
    std::string bytes;
    for (bool started = false;;) {
        const Reply offer = device.Next();
        if (offer.command == 2011 && started && files == kPushFiles)
            break;
        if (offer.command == 2009) {
            device.Send(3001, std::string(kXmlHead) + "<Root><PendingIntentResp lrb=\"0\"/>" + status + "</Root>");
            const Reply header = device.Next();
            const size_t at = header.body.find("packetsize=\"");
            if (header.command != 2013 || at == std::string::npos)
                throw std::runtime_error("no pushed file");
            device.ReadRaw(bytes, std::stoull(header.body.substr(at + 12)));
            ++files;
        }
        started = started || offer.command == 2012;
        device.Send(3000, answer);
    }
    measured.seconds = Since(start);
    measured.peak = MiB(service.StatusKiB("VmHWM"));
    std::this_thread::sleep_for(std::chrono::seconds(2));
    measured.after = MiB(service.StatusKiB("VmRSS"));
    return measured;
}

struct Row {
    std::vector<double> seconds, added, peaks, afters;
    void Add(const Measured& m)
    {
        seconds.push_back(m.seconds);
        added.push_back(m.peak - m.before);
        peaks.push_back(m.peak);
        afters.push_back(m.after);
    }
};

void Report(benchmark::State& state, const std::string& name, const Row& row)
{
    state.counters[name + "_s"] = Median(row.seconds);
    state.counters[name + "_peak_MiB"] = Median(row.peaks);
    state.counters[name + "_after_2s_MiB"] = Median(row.afters);
}

void BM_LargeStore(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    const std::string main = Store(n);
    const std::string photos = main + "/" + BenchName(0) + "/Photo";
    const std::string syncFolder = main + "/" + BenchName(1) + "/Sync Folder";
    const std::string photoList = PhotoList(n);
    const std::string syncList = SyncFolderList(n);
    const std::string pushFolder = PushFolder(n);
    for (auto _ : state) {
        // Device 2 uploads for the end of sync; what it left in an earlier run goes first.
        Run("rm -rf '" + main + "/" + BenchName(2) + "'");
        Service big(3, main);
        Service small(1);
        const double idle = MiB(big.StatusKiB("VmRSS"));
        {
            // The first listing hashes every photo and writes the list of shown files; the
            // rounds find both done, as a device's later listings do.
            Connection browse(big.Port());
            browse.Open(0, 0);
            browse.Request(eGetMediaFileList, ListRequest(0));
        }
        Row listing, count, presence, deviceWins, computerWins;
        std::vector<double> scans, hashes, bigEnds, smallEnds;
        for (int round = 0; round < kRounds; ++round) {
            scans.push_back(PythonScan(photos, n));
            const Measured listed = Measure(big, 0, 0, 1, eGetMediaFileList, ListRequest(0));
            if (Count(listed.reply.body, "<FileExt ") != static_cast<size_t>(n))
                throw std::runtime_error("the listing named " + std::to_string(Count(listed.reply.body, "<FileExt ")) +
                                         " files");
            listing.Add(listed);
            count.Add(Measure(big, 0, 0, 1, eCountNewFiles, std::string()));
            const Measured check = Measure(big, 1, 0, 1, eCheckMediaFilesList, photoList);
            if (Count(check.reply.body, "<File ") != static_cast<size_t>((n + 9) / 10))
                throw std::runtime_error("the presence check named " +
                                         std::to_string(Count(check.reply.body, "<File ")) + " files");
            presence.Add(check);
            deviceWins.Add(Measure(big, 1, 1, 0, eBalanceFilesList, syncList));
            hashes.push_back(HashBaseline(syncFolder, n));
            const Measured computer =
                Measure(big, 1, 1, 1, eBalanceFilesList, std::string(kXmlHead) + "<Root><FileList/></Root>");
            if (Count(computer.reply.body, "<File ") != static_cast<size_t>(n))
                throw std::runtime_error("computer-wins balancing named " +
                                         std::to_string(Count(computer.reply.body, "<File ")) +
                                         " files: is the store in " + CacheFolder() + " damaged?");
            computerWins.Add(computer);
            bigEnds.push_back(EndOfSync(big, 2, round));
            smallEnds.push_back(EndOfSync(small, 0, round));
        }
        Row push;
        push.Add(Push(big, pushFolder));
        state.SetIterationTime(Median(listing.seconds));
        Report(state, "push_2000", push);
        state.counters["idle_MiB"] = idle;
        Report(state, "listing", listing);
        state.counters["python_scandir_stat_s"] = Median(scans);
        state.counters["listing_speed_over_python"] = Median(scans) / Median(listing.seconds);
        state.counters["listing_us_per_file"] = Median(listing.seconds) * 1e6 / n;
        Report(state, "new_file_count", count);
        state.counters["new_file_count_us_per_file"] = Median(count.seconds) * 1e6 / n;
        Report(state, "presence", presence);
        state.counters["presence_over_listing_time"] = Median(presence.seconds) / Median(listing.seconds);
        state.counters["presence_us_per_file"] = Median(presence.seconds) * 1e6 / n;
        Report(state, "device_wins", deviceWins);
        // What the balancing adds at its peak to what the service held before it.
        state.counters["device_wins_peak_KiB_per_entry"] = Median(deviceWins.added) * 1024 / n;
        state.counters["device_wins_us_per_entry"] = Median(deviceWins.seconds) * 1e6 / n;
        Report(state, "computer_wins", computerWins);
        state.counters["read_sha256_s"] = Median(hashes);
        state.counters["computer_wins_speed_over_read_sha256"] = Median(hashes) / Median(computerWins.seconds);
        state.counters["end_of_sync_ms"] = Median(bigEnds) * 1000;
        state.counters["end_of_sync_100_hashes_ms"] = Median(smallEnds) * 1000;
        state.counters["final_MiB"] = MiB(big.StatusKiB("VmRSS"));
    }
}

} // namespace

BENCHMARK(BM_LargeStore)->Arg(50000)->Arg(200000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
