// Many small photos: the service's upload rate from one device and from 15 devices at once,
// against writes of the same files that are durable the same way (temporary file, fsync,
// rename, folder fsync) by one writer and by 15 writers at once, each writer in a folder of
// its own as each device is, against the same writers fed over loopback with one one-byte
// answer per file (the least the protocol's reply to each file costs), and against
// `rsync --fsync` of the same files to an rsync daemon on 127.0.0.1 (when rsync is
// installed), in alternating rounds on the same disk. Every baseline runs in a session of its
// own, as the service does, so that a load from elsewhere weighs on them as on the service.
// `rsync --fsync` syncs each file but not the folder after the file's rename, so a file it has
// reported done can still vanish with its name in a crash: it is not a durable baseline.
// Reported: median rates of each and their ratios; baseline15_over_one is what the disk itself
// gives 15 durable writers over one.
// What a round wrote is moved aside, not deleted, until the end: ext4 without a journal skips
// inodes freed in the last half minute, and the next round would pay for that scan.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "protocol/MessageHeader.h"
#include "support/BenchService.h"
#include "support/OwnSession.h"

using namespace bench_support;

namespace {

const int kFiles = 5000;
const int kDevices = 15;
const int kRounds = 3;
const size_t kMinSize = 50 << 10;
const size_t kMaxSize = 500 << 10;

using Clock = std::chrono::steady_clock;

struct Photo {
    size_t offset;
    size_t size;
    std::string hash;
};

// One random buffer; photo i is a slice of it.
struct Photos {
    Photos() : bytes(kMaxSize + (1 << 20))
    {
        XorShift32 random;
        random.Fill(bytes);
        for (int i = 0; i < kFiles; ++i) {
            const uint32_t seed = random.Next();
            Photo photo;
            photo.size = kMinSize + seed % (kMaxSize - kMinSize + 1);
            photo.offset = (seed >> 7) % (1 << 20);
            photo.hash = Sha256Hex(bytes.data() + photo.offset, photo.size);
            list.push_back(photo);
        }
    }
    const char* Data(const Photo& photo) const { return bytes.data() + photo.offset; }

    std::vector<char> bytes;
    std::vector<Photo> list;
};

void SyncPath(const std::string& path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || fsync(fd) != 0)
        throw std::runtime_error("fsync failed: " + path);
    close(fd);
}

// Runs share(0) ... share(count - 1) on threads of their own; the seconds until all have ended.
// The first exception of a share is thrown again once all have ended.
double TimedOnThreads(int count, const std::function<void(int)>& share)
{
    const Clock::time_point start = Clock::now();
    std::vector<std::thread> threads;
    std::vector<std::exception_ptr> errors(count);
    for (int i = 0; i < count; ++i)
        threads.emplace_back([&, i] {
            try {
                share(i);
            } catch (...) {
                errors[i] = std::current_exception();
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    for (const std::exception_ptr& error : errors)
        if (error)
            std::rethrow_exception(error);
    return seconds;
}

// Writes the bytes as photo i into folder durably: temporary file, fsync, rename, folder fsync.
void DurableWrite(const std::string& folder, int i, const char* data, size_t size)
{
    const std::string target = folder + "/IMG_" + std::to_string(i) + ".jpg";
    const std::string tmp = target + "_tmp";
    const int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || write(fd, data, size) != static_cast<ssize_t>(size) || fsync(fd) != 0 || close(fd) != 0 ||
        rename(tmp.c_str(), target.c_str()) != 0)
        throw std::runtime_error("baseline write failed");
    SyncPath(folder);
}

// Writer w writes the photos w, w + writers, ... into folder/w, each durably, in a process in
// a session of its own.
double DurableWrites(const Photos& photos, const std::string& folder, int writers)
{
    for (int w = 0; w < writers; ++w)
        Run("mkdir -p '" + folder + "/" + std::to_string(w) + "'");
    return TimedInOwnSession([&] {
        return TimedOnThreads(writers, [&](int w) {
            const std::string own = folder + "/" + std::to_string(w);
            for (int i = w; i < kFiles; i += writers)
                DurableWrite(own, i, photos.Data(photos.list[i]), photos.list[i].size);
        });
    });
}

// Receives the photos of each of the connections and writes them into folder/w as DurableWrites
// does, answering one byte for each photo; ends when every connection has ended.
void ReceiveDurably(int listener, int senders, const std::string& folder)
{
    const int on = 1;
    std::vector<int> received(senders, -1);
    for (int w = 0; w < senders; ++w) {
        received[w] = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (received[w] < 0)
            throw std::runtime_error("the receiver could not accept");
        setsockopt(received[w], IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    }
    close(listener);
    TimedOnThreads(senders, [&](int w) {
        std::vector<char> bytes(kMaxSize);
        const std::string own = folder + "/" + std::to_string(w);
        try {
            for (int i = w; i < kFiles; i += senders) {
                uint32_t size = 0;
                ReceiveAll(received[w], reinterpret_cast<char*>(&size), sizeof(size));
                ReceiveAll(received[w], bytes.data(), size);
                DurableWrite(own, i, bytes.data(), size);
                SendAll(received[w], "", 1);
            }
        } catch (const std::exception&) {
            // The sender sees its connection end and throws.
        }
        close(received[w]);
    });
}

// What one reply per file costs over the writer: each of senders sends its photos on a loopback
// connection of its own (TCP_NODELAY, as the service's), each as its length and its bytes, to a
// receiver in a process in a session of its own, as the service is, that writes it durably into
// folder/w as DurableWrites does and answers one byte, which the sender waits for before its
// next photo.
double ReceivedDurableWrites(const Photos& photos, const std::string& folder, int senders)
{
    for (int w = 0; w < senders; ++w)
        Run("mkdir -p '" + folder + "/" + std::to_string(w) + "'");
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = LoopbackAddress(0);
    socklen_t length = sizeof(address);
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(listener, senders) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("the receiver could not listen");
    OwnSession receiver([&] { ReceiveDurably(listener, senders, folder); });
    close(listener);
    std::vector<int> sending(senders, -1);
    const auto closeAll = [&] {
        for (int fd : sending)
            if (fd >= 0)
                close(fd);
    };
    try {
        const int on = 1;
        for (int w = 0; w < senders; ++w) {
            sending[w] = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            setsockopt(sending[w], IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
            if (connect(sending[w], reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
                throw std::runtime_error("the sender could not connect");
        }
        const double seconds = TimedOnThreads(senders, [&](int w) {
            for (int i = w; i < kFiles; i += senders) {
                const uint32_t size = static_cast<uint32_t>(photos.list[i].size);
                char answer = 0;
                SendAll(sending[w], reinterpret_cast<const char*>(&size), sizeof(size));
                SendAll(sending[w], photos.Data(photos.list[i]), size);
                ReceiveAll(sending[w], &answer, 1);
            }
        });
        closeAll();
        receiver.Wait();
        return seconds;
    } catch (...) {
        closeAll();
        throw;
    }
}

// Moves what a round wrote into the folder aside, under a name of its own.
void SetAside(const std::string& folder, const std::string& aside)
{
    static int moved = 0;
    Run("mkdir -p '" + aside + "' && mv '" + folder + "' '" + aside + "/" + std::to_string(moved++) + "'");
}

// An rsync daemon on a free port of 127.0.0.1 serving folder as module "photos"; its
// configuration, pid and log files lie in root. Stopped with the object.
class RsyncDaemon {
public:
    RsyncDaemon(const std::string& root, const std::string& folder) : m_port(FreePort())
    {
        Run("mkdir -p '" + folder + "'");
        const std::string config = root + "/rsyncd.conf";
        // Run as root, the daemon would write as "nobody"; it writes as this process does.
        WriteFile(config, "use chroot = no\nuid = " + std::to_string(getuid()) + "\ngid = " +
                              std::to_string(getgid()) + "\npid file = " + root + "/rsyncd.pid\nlog file = " +
                              root + "/rsyncd.log\n[photos]\n    path = " + folder + "\n    read only = no\n");
        m_pid = fork();
        if (m_pid == 0) {
            setsid();
            const std::string port = "--port=" + std::to_string(m_port);
            const std::string configArgument = "--config=" + config;
            execlp("rsync", "rsync", "--daemon", "--no-detach", "--address=127.0.0.1", port.c_str(),
                   configArgument.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        // Ready when it accepts a connection.
        for (int waited = 0; !Accepts(); waited += 20) {
            if (waited > 10000)
                throw std::runtime_error("the rsync daemon did not start");
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    ~RsyncDaemon()
    {
        kill(m_pid, SIGTERM);
        waitpid(m_pid, nullptr, 0);
    }
    RsyncDaemon(const RsyncDaemon&) = delete;
    RsyncDaemon& operator=(const RsyncDaemon&) = delete;

    std::string Url() const { return "rsync://127.0.0.1:" + std::to_string(m_port) + "/photos/"; }

private:
    bool Accepts() const
    {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in address = LoopbackAddress(m_port);
        const bool connected = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
        close(fd);
        return connected;
    }

    int m_port;
    pid_t m_pid = -1;
};

bool RsyncInstalled() { return std::system("rsync --version > /dev/null 2>&1") == 0; }

// The photos as files in source, written once before the rounds.
void WriteSource(const Photos& photos, const std::string& source)
{
    Run("mkdir -p '" + source + "'");
    for (int i = 0; i < kFiles; ++i)
        WriteFile(source + "/IMG_" + std::to_string(i) + ".jpg",
                  std::string(photos.Data(photos.list[i]), photos.list[i].size));
}

// One rsync --fsync run of the whole source folder into the daemon's empty module.
double RsyncRound(const RsyncDaemon& daemon, const std::string& source, const std::string& target,
                  const std::string& aside)
{
    const Clock::time_point start = Clock::now();
    Run("setsid -w rsync --fsync -rt '" + source + "/' " + daemon.Url());
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    SetAside(target, aside);
    Run("mkdir '" + target + "'");
    return seconds;
}

// Device d uploads the photos first, first + step, ... on its own sync connection.
void UploadShare(const Service& service, const Photos& photos, int device, int first, int step)
{
    // The service bounds the connections one address holds before they are authorised: the
    // devices of one host log in one after the other.
    static std::mutex opening;
    std::unique_lock<std::mutex> open(opening);
    Connection connection(service.Port());
    connection.Open(1, device);
    open.unlock();
    for (int i = first; i < kFiles; i += step) {
        const Photo& photo = photos.list[i];
        connection.Send(eRecvMediaFile,
                        UploadBody("DCIM/IMG_" + std::to_string(i) + ".jpg", 1, photo.size, photo.hash));
        connection.SendBytes(photos.Data(photo), photo.size);
        if (connection.Next().code != 0)
            throw std::runtime_error("upload refused");
    }
}

double Uploads(const Service& service, const Photos& photos, int devices, const std::string& aside)
{
    // The devices' connections of the round before may still be registered for a moment.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const double seconds =
        TimedOnThreads(devices, [&](int d) { UploadShare(service, photos, d, d, devices); });
    for (int d = 0; d < devices; ++d)
        SetAside(service.DeviceFolder(d) + "/Photo", aside);
    return seconds;
}

void BM_SmallPhotos(benchmark::State& state)
{
    const Photos photos;
    for (auto _ : state) {
        Service one(1);
        Service many(kDevices);
        const std::string baselineFolder = one.Root() + "/prefix/media/baseline";
        const std::string rsyncSource = one.Root() + "/rsync-source";
        const std::string rsyncTarget = one.Root() + "/prefix/media/rsync";
        std::unique_ptr<RsyncDaemon> daemon;
        if (RsyncInstalled()) {
            WriteSource(photos, rsyncSource);
            daemon.reset(new RsyncDaemon(one.Root(), rsyncTarget));
        }
        const std::string aside = one.Root() + "/aside";
        std::vector<double> baselines, baselines15, received, received15, rsyncs, singles, concurrent;
        for (int round = 0; round < kRounds; ++round) {
            baselines.push_back(DurableWrites(photos, baselineFolder, 1));
            SetAside(baselineFolder, aside);
            baselines15.push_back(DurableWrites(photos, baselineFolder, kDevices));
            SetAside(baselineFolder, aside);
            received.push_back(ReceivedDurableWrites(photos, baselineFolder, 1));
            SetAside(baselineFolder, aside);
            received15.push_back(ReceivedDurableWrites(photos, baselineFolder, kDevices));
            SetAside(baselineFolder, aside);
            if (daemon)
                rsyncs.push_back(RsyncRound(*daemon, rsyncSource, rsyncTarget, aside));
            singles.push_back(Uploads(one, photos, 1, aside));
            concurrent.push_back(Uploads(many, photos, kDevices, many.Root() + "/aside"));
        }
        const double baseline = kFiles / Median(baselines);
        const double baseline15 = kFiles / Median(baselines15);
        const double single = kFiles / Median(singles);
        const double parallel = kFiles / Median(concurrent);
        state.SetIterationTime(Median(singles));
        state.counters["baseline_files_per_s"] = baseline;
        state.counters["baseline15_files_per_s"] = baseline15;
        state.counters["baseline15_over_one"] = baseline15 / baseline;
        state.counters["one_device_files_per_s"] = single;
        state.counters["devices15_files_per_s"] = parallel;
        state.counters["one_device_ratio"] = single / baseline;
        state.counters["devices15_over_one"] = parallel / single;
        state.counters["devices15_ratio"] = parallel / baseline15;
        const double receiver = kFiles / Median(received);
        const double receiver15 = kFiles / Median(received15);
        state.counters["received_files_per_s"] = receiver;
        state.counters["received15_files_per_s"] = receiver15;
        state.counters["received_over_baseline"] = receiver / baseline;
        state.counters["received15_over_baseline15"] = receiver15 / baseline15;
        state.counters["one_device_over_received"] = single / receiver;
        state.counters["devices15_over_received15"] = parallel / receiver15;
        if (daemon) {
            const double rsync = kFiles / Median(rsyncs);
            state.counters["rsync_fsync_files_per_s"] = rsync;
            state.counters["one_device_over_rsync"] = single / rsync;
        } else {
            state.SetLabel("rsync is not installed: no rsync baseline");
        }
    }
}

} // namespace

BENCHMARK(BM_SmallPhotos)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
