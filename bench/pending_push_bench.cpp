// A queued folder of 2,000 photos pushed to one phone, from a cold page cache, against reading
// the same files and computing their SHA-256 in one process, from a cold page cache too, in
// interleaved rounds. Reported: the median rate of each, the median of the rounds' ratios and
// the load average before and after.
//
// Before each timed part the photos' pages are dropped with posix_fadvise(POSIX_FADV_DONTNEED)
// (they were synced when written, so nothing is left dirty). The push is timed from the task
// offer to the service's answer after the last file: the watcher's one-second pass and the walk
// of the folder happen before the offer. The phone checks each offer's name and size and each
// announced hash against the photos' known hashes; it does not hash the bytes it receives.
// The baseline does not do what the push must: no walk of the folder, no opening without links,
// no messages, no sending, no waiting for the phone's answers. Nor does it ask for the next
// files to be read ahead, as the push does while the phone answers an offer: it reads each
// file only when it comes to it. A second baseline, also reported, does ask for the next four
// photos before each one (posix_fadvise(POSIX_FADV_WILLNEED)), as the push does. Both run in a
// process in a session of their own, as the service does.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/sha256.h"
#include "protocol/MessageHeader.h"
#include "support/BenchService.h"
#include "support/OwnSession.h"

using namespace bench_support;

namespace {

const int kFiles = 2000;
const int kRounds = 5;
const size_t kMinSize = 50 << 10;
const size_t kMaxSize = 500 << 10;
const size_t kReadChunk = 2 << 20;
const int kPendingType = 3;
const size_t kReadAhead = 4;

using Clock = std::chrono::steady_clock;

struct Photo {
    std::string name;
    size_t size;
    std::string hash;
};

// The photos, written and synced once below folder; photo i is a slice of one random buffer.
std::vector<Photo> WritePhotos(const std::string& folder)
{
    std::vector<char> bytes(kMaxSize + (1 << 20));
    XorShift32 random;
    random.Fill(bytes);
    Run("mkdir -p '" + folder + "'");
    std::vector<Photo> photos;
    for (int i = 0; i < kFiles; ++i) {
        const uint32_t seed = random.Next();
        Photo photo;
        photo.name = "IMG_" + std::to_string(i) + ".jpg";
        photo.size = kMinSize + seed % (kMaxSize - kMinSize + 1);
        const char* data = bytes.data() + (seed >> 7) % (1 << 20);
        photo.hash = Sha256Hex(data, photo.size);
        const std::string path = folder + "/" + photo.name;
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0 || write(fd, data, photo.size) != static_cast<ssize_t>(photo.size) || fsync(fd) != 0 ||
            close(fd) != 0)
            throw std::runtime_error("writing a photo failed");
        photos.push_back(photo);
    }
    return photos;
}

void DropCachedPages(const std::string& folder, const std::vector<Photo>& photos)
{
    for (const Photo& photo : photos) {
        const int fd = open((folder + "/" + photo.name).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) != 0)
            throw std::runtime_error("dropping cached pages failed");
        close(fd);
    }
}

void AdviseWillNeed(const std::string& path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0)
        posix_fadvise(fd, 0, 0, POSIX_FADV_WILLNEED);
    close(fd);
}

// Each photo read whole in 2 MiB reads through one buffer and hashed; with readAhead, the next
// kReadAhead photos are asked for before each one is read, as the push does.
double ReadAndHash(const std::string& folder, const std::vector<Photo>& photos, bool readAhead)
{
    std::vector<char> buffer(kReadChunk);
    const Clock::time_point start = Clock::now();
    for (size_t i = 0; i < photos.size(); ++i) {
        const Photo& photo = photos[i];
        for (size_t ahead = i == 0 ? 0 : i + kReadAhead; readAhead && ahead <= i + kReadAhead; ++ahead)
            if (ahead < photos.size())
                AdviseWillNeed(folder + "/" + photos[ahead].name);
        const int fd = open((folder + "/" + photo.name).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            throw std::runtime_error("open failed");
        sha256_context context;
        sha256_starts(&context);
        ssize_t got;
        while ((got = read(fd, buffer.data(), buffer.size())) > 0)
            sha256_update(&context, reinterpret_cast<const uint8_t*>(buffer.data()), static_cast<uint32_t>(got));
        close(fd);
        if (got < 0 || HexDigest(context) != photo.hash)
            throw std::runtime_error("read failed");
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string Attribute(const std::string& body, const std::string& name)
{
    const size_t at = body.find(" " + name + "=\"");
    if (at == std::string::npos)
        return std::string();
    const size_t from = at + name.size() + 3;
    return body.substr(from, body.find('"', from) - from);
}

void Answer(Connection& phone, int command, int code)
{
    const std::string status = "<StandardResponse code=\"" + std::to_string(code) + "\" text=\"\"/>";
    phone.Send(command, std::string(kXmlHead) + "<Root>" +
                            (command == ePendingIntentResponse ? "<PendingIntentResp lrb=\"0\"/>" : "") + status +
                            "</Root>");
}

// The next request of the service that is not 2011; every 2011 is answered.
Reply NextOffer(Connection& phone)
{
    for (;;) {
        Reply reply = phone.Next();
        if (reply.command != eNotPendingTasks)
            return reply;
        Answer(phone, eStandardResponse, 0);
    }
}

void Expect(bool condition, const std::string& what)
{
    if (!condition)
        throw std::runtime_error(what);
}

// Queues the folder and takes every file; the seconds from the task offer to the 2011 after it.
double Push(const Service& service, Connection& phone, const std::string& folder, const std::vector<Photo>& photos)
{
    std::map<std::string, const Photo*> byName;
    for (const Photo& photo : photos)
        byName["photos/" + photo.name] = &photo;
    const std::string pending = service.ConfigDir() + "/Pending";
    WriteFile(pending + "/.push", BenchMac(0) + "\n==\n" + folder + "\n");
    Expect(std::rename((pending + "/.push").c_str(), (pending + "/push.dat").c_str()) == 0, "queueing failed");

    Reply offer = NextOffer(phone);
    const Clock::time_point start = Clock::now();
    Expect(offer.command == ePendingTaskIntent && Attribute(offer.body, "count") == std::to_string(kFiles),
           "unexpected task offer: " + offer.body);
    Answer(phone, eStandardResponse, 0);
    std::string bytes;
    for (int i = 0; i < kFiles; ++i) {
        offer = phone.Next();
        Expect(offer.command == ePendingFileIntent, "unexpected file offer: " + offer.body);
        const auto photo = byName.find(Attribute(offer.body, "name"));
        Expect(photo != byName.end() && Attribute(offer.body, "size") == std::to_string(photo->second->size),
               "unexpected file: " + offer.body);
        Answer(phone, ePendingIntentResponse, 0);
        const Reply header = phone.Next();
        Expect(header.command == eSendPendingFile && Attribute(header.body, "hash") == photo->second->hash &&
                   Attribute(header.body, "packetsize") == std::to_string(photo->second->size),
               "unexpected announcement: " + header.body);
        phone.ReadRaw(bytes, photo->second->size);
        Answer(phone, eStandardResponse, 0);
    }
    Expect(phone.Next().command == eNotPendingTasks, "the task did not end");
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    Answer(phone, eStandardResponse, 0);
    return seconds;
}

std::string LoadAverage()
{
    const std::string text = ReadFile("/proc/loadavg");
    return text.substr(0, text.find(' ', text.find(' ', text.find(' ') + 1) + 1));
}

void BM_PendingPush(benchmark::State& state)
{
    for (auto _ : state) {
        Service service(1);
        const std::string folder = service.Root() + "/photos";
        const std::vector<Photo> photos = WritePhotos(folder);
        Run("mkdir -p '" + service.ConfigDir() + "/Pending'");
        Connection phone(service.Port());
        phone.Open(kPendingType, 0);
        const std::string loadBefore = LoadAverage();
        std::vector<double> baselines, aheads, pushes, ratios, aheadRatios;
        for (int round = 0; round < kRounds; ++round) {
            DropCachedPages(folder, photos);
            baselines.push_back(kFiles / TimedInOwnSession([&] { return ReadAndHash(folder, photos, false); }));
            DropCachedPages(folder, photos);
            pushes.push_back(kFiles / Push(service, phone, folder, photos));
            DropCachedPages(folder, photos);
            aheads.push_back(kFiles / TimedInOwnSession([&] { return ReadAndHash(folder, photos, true); }));
            ratios.push_back(pushes.back() / baselines.back());
            aheadRatios.push_back(pushes.back() / aheads.back());
        }
        state.SetIterationTime(kFiles / Median(pushes));
        state.counters["push_files_per_s"] = Median(pushes);
        state.counters["read_sha256_files_per_s"] = Median(baselines);
        state.counters["ratio"] = Median(ratios);
        state.counters["read_ahead_sha256_files_per_s"] = Median(aheads);
        state.counters["ratio_to_read_ahead"] = Median(aheadRatios);
        state.SetLabel("load average " + loadBefore + " before, " + LoadAverage() + " after");
    }
}

} // namespace

BENCHMARK(BM_PendingPush)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
