#include "media/thumbnails/JpegMarkers.h"
#include "media/thumbnails/MSThumbnail.h"
#include "media/devices/SyncDevice.h"
#include "media/thumbnails/ThumbnailWorkers.h"
#include "media/thumbnails/module/ThumbnailCreator.h"
#include "platform/Functions.h"

#include <benchmark/benchmark.h>
#include <boost/filesystem/operations.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "protocol/MessageHeader.h"
#include "support/BenchService.h"

namespace {

// The JPEG's size from its markers into request, as the service reads it.
void ReadJpegSize(ThumbnailRequest& request)
{
    JpegLayout layout;
    WalkJpeg(request.fd, 0, layout);
    request.jpegWidth = layout.width;
    request.jpegHeight = layout.height;
}

// A 12-megapixel photo-like JPEG (gradient, shapes, grain) in a folder of its own.
class Photo {
public:
    Photo()
    {
        std::string pattern = (boost::filesystem::temp_directory_path() / "krthumb-XXXXXX").string();
        if (!mkdtemp(&pattern[0]))
            throw std::runtime_error("mkdtemp failed");
        m_dir = pattern;
        m_file = m_dir + "/photo.jpg";

        const cv::Mat corners = (cv::Mat_<cv::Vec3b>(2, 2) << cv::Vec3b(30, 60, 200), cv::Vec3b(200, 120, 40),
                                 cv::Vec3b(90, 200, 90), cv::Vec3b(240, 240, 220));
        cv::Mat picture;
        cv::resize(corners, picture, cv::Size(4000, 3000), 0, 0, cv::INTER_LINEAR);
        cv::RNG rng(12345);
        for (int i = 0; i < 400; ++i)
            cv::circle(picture, cv::Point(rng.uniform(0, 4000), rng.uniform(0, 3000)), rng.uniform(10, 200),
                       cv::Scalar(rng.uniform(0, 256), rng.uniform(0, 256), rng.uniform(0, 256)), cv::FILLED);
        cv::Mat grain(picture.size(), CV_8UC3);
        rng.fill(grain, cv::RNG::NORMAL, 0, 12);
        picture += grain;
        if (!cv::imwrite(m_file, picture, {cv::IMWRITE_JPEG_QUALITY, 90}))
            throw std::runtime_error("imwrite failed");
    }
    ~Photo()
    {
        boost::system::error_code ec;
        boost::filesystem::remove_all(m_dir, ec);
    }
    const std::string& File() const { return m_file; }
    const std::string& Dir() const { return m_dir; }

private:
    std::string m_dir;
    std::string m_file;
};

const Photo& TestPhoto()
{
    static const Photo photo;
    return photo;
}

CSyncDevice Device()
{
    CSyncDevice device(L"Phone", "AA:BB:CC:DD:EE:FF");
    device.SetDeviceDisplay(1080, 1920);
    return device;
}

void Thumbnail(benchmark::State& state, FileScaleType scale)
{
    const CSyncDevice device = Device();
    const std::string& file = TestPhoto().File();
    for (auto _ : state) {
        CMSThumbnail job(file, eFileTypePhoto, scale, device);
        if (!job.Create()) {
            state.SkipWithError("no thumbnail");
            return;
        }
        benchmark::DoNotOptimize(job.m_Data.data());
    }
}

// The same thumbnail from a decode at full size.
void FullDecode(benchmark::State& state, FileScaleType scale)
{
    const CSyncDevice device = Device();
    const std::string& file = TestPhoto().File();
    const ThumbnailRequest request = CMSThumbnail(file, eFileTypePhoto, scale, device).Request();
    CImageThumbnailCreator creator;
    for (auto _ : state) {
        const cv::Mat picture = cv::imread(file, cv::IMREAD_COLOR);
        std::vector<char> out;
        creator.ResizeToOur(picture, out, request);
        if (out.empty()) {
            state.SkipWithError("no thumbnail");
            return;
        }
        benchmark::DoNotOptimize(out.data());
    }
}

void BM_SquareThumbnail(benchmark::State& state)
{
    Thumbnail(state, eScaleSquare);
}

void BM_SquareFromFullDecode(benchmark::State& state)
{
    FullDecode(state, eScaleSquare);
}

void BM_FitThumbnail1920(benchmark::State& state)
{
    Thumbnail(state, eScaleFitDisplay);
}

void BM_FitFromFullDecode1920(benchmark::State& state)
{
    FullDecode(state, eScaleFitDisplay);
}

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

const int kFiles = 60;
const int kRounds = 3;
const int kSideBySide = 4;

std::string FileName(int i) { return "p" + std::to_string(i) + ".jpg"; }

// A thumbnail of the stored photo named name through a browse connection: the announcement,
// then its bytes.
void FetchThumbnail(bench_support::Connection& connection, const std::string& name, int scale)
{
    connection.Send(eGetMediaFile, std::string(bench_support::kXmlHead) + "<Root><FileExt ownermac=\"" +
                                       bench_support::BenchMac(0) + "\" relativepath=\"" + name +
                                       "\" filetype=\"1\"/><FileScaleType type=\"" + std::to_string(scale) +
                                       "\"/></Root>");
    const bench_support::Reply reply = connection.Next();
    const size_t at = reply.body.find("packetsize=\"");
    if (reply.code != 0 || at == std::string::npos)
        throw std::runtime_error("no thumbnail");
    std::string bytes;
    connection.ReadRaw(bytes, std::stoull(reply.body.substr(at + 12)));
}

// Runs work(0) ... work(count - 1) on threads of their own; the seconds until all have ended.
template <class Work>
double SideBySide(int count, Work work)
{
    const Clock::time_point start = Clock::now();
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i)
        threads.emplace_back(work, i);
    for (std::thread& thread : threads)
        thread.join();
    return Since(start);
}

// The service's thumbnails of every file, on `connections` browse connections at once (one
// device each), each asking for all of them in turn.
double ServiceThumbnails(const bench_support::Service& service, int connections, int scale)
{
    std::vector<std::unique_ptr<bench_support::Connection>> opened;
    for (int i = 0; i < connections; ++i) {
        opened.emplace_back(new bench_support::Connection(service.Port()));
        opened.back()->Open(0, i + 1);
    }
    return SideBySide(connections, [&](int c) {
        for (int i = 0; i < kFiles; ++i)
            FetchThumbnail(*opened[c], FileName(i), scale);
    });
}

// The same thumbnails made in this process, on `threads` threads, by the module's own maker:
// OpenCV decoding each JPEG reduced to the size the thumbnail needs, with no worker, socket or
// network in between.
double InProcessThumbnails(const std::string& folder, int threads, int scale)
{
    const CSyncDevice device = Device();
    const ThumbnailRequest base =
        CMSThumbnail(folder + "/" + FileName(0), eFileTypePhoto, static_cast<FileScaleType>(scale), device).Request();
    return SideBySide(threads, [&](int) {
        for (int i = 0; i < kFiles; ++i) {
            const std::string file = folder + "/" + FileName(i);
            ThumbnailRequest request = base;
            request.fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
            ReadJpegSize(request);
            std::vector<char> out;
            CImageThumbnailCreator().Create(out, request);
            close(request.fd);
            if (out.empty())
                throw std::runtime_error("no thumbnail in process");
        }
    });
}

// vipsthumbnail, one process over all the files, making the same size and JPEG quality.
double VipsThumbnails(const std::string& folder, const std::string& out, int scale)
{
    std::string command = "vipsthumbnail";
    for (int i = 0; i < kFiles; ++i)
        command += " '" + folder + "/" + FileName(i) + "'";
    command += scale == 0 ? " --size 200x200 --smartcrop centre" : " --size 1920";
    command += " -o '" + out + "/%s.jpg[Q=50]'";
    const Clock::time_point start = Clock::now();
    bench_support::Run(command);
    return Since(start);
}

// Square (0) or display-fit (1, for a 1080x1920 display) thumbnails of 60 copies of the
// 12-megapixel photo, in alternating rounds: the service on one browse connection and on four
// at once, against the module's maker in this process on one and on four threads (OpenCV's
// reduced decode, no worker and no network), and against vipsthumbnail run once over all the
// files. vipsthumbnail decodes with shrink-on-load as well and runs its own threads, so it is
// a baseline of one process, not of one core. The ratios are the service's speed over the
// baseline's; small_photo_ms is one thumbnail of a 640x480 photo, whose reply must not wait on
// the network.
void BM_ServiceThumbnailsAgainstBaselines(benchmark::State& state)
{
    const int scale = static_cast<int>(state.range(0));
    const std::string& photo = TestPhoto().File();
    const std::string out = TestPhoto().Dir() + "/vips";
    for (auto _ : state) {
        bench_support::Service service(kSideBySide + 1);
        const std::string folder = service.DeviceFolder(0) + "/Photo";
        bench_support::Run("mkdir -p '" + folder + "' '" + out + "'");
        for (int i = 0; i < kFiles; ++i)
            bench_support::Run("ln -f '" + photo + "' '" + folder + "/" + FileName(i) + "'");
        cv::Mat small;
        cv::resize(cv::imread(photo, cv::IMREAD_COLOR), small, cv::Size(640, 480), 0, 0, cv::INTER_AREA);
        cv::imwrite(folder + "/small.jpg", small);

        std::vector<double> one, side, inProcess, inProcessSide, vips, smalls;
        for (int round = 0; round < kRounds; ++round) {
            one.push_back(ServiceThumbnails(service, 1, scale));
            inProcess.push_back(InProcessThumbnails(folder, 1, scale));
            vips.push_back(VipsThumbnails(folder, out, scale));
            side.push_back(ServiceThumbnails(service, kSideBySide, scale));
            inProcessSide.push_back(InProcessThumbnails(folder, kSideBySide, scale));
            bench_support::Connection connection(service.Port());
            connection.Open(0, 1);
            const Clock::time_point start = Clock::now();
            FetchThumbnail(connection, "small.jpg", scale);
            smalls.push_back(Since(start));
        }
        const double perOne = kFiles / bench_support::Median(one);
        const double perSide = kSideBySide * kFiles / bench_support::Median(side);
        const double perInProcess = kFiles / bench_support::Median(inProcess);
        const double perInProcessSide = kSideBySide * kFiles / bench_support::Median(inProcessSide);
        const double perVips = kFiles / bench_support::Median(vips);
        state.SetIterationTime(bench_support::Median(one));
        state.counters["service_per_s"] = perOne;
        state.counters["opencv_reduced_per_s"] = perInProcess;
        state.counters["vipsthumbnail_once_per_s"] = perVips;
        state.counters["ratio_opencv"] = perOne / perInProcess;
        state.counters["ratio_vips"] = perOne / perVips;
        state.counters["service_4_connections_per_s"] = perSide;
        state.counters["opencv_reduced_4_threads_per_s"] = perInProcessSide;
        state.counters["ratio_opencv_4"] = perSide / perInProcessSide;
        state.counters["small_photo_ms"] = bench_support::Median(smalls) * 1000;
        double load[3] = {0, 0, 0};
        if (getloadavg(load, 3) > 0)
            state.counters["load_1min"] = load[0];
    }
}

// The thumbnail workers alone, four threads asking at once, with at most 1, 2 or 4 workers:
// whether requests queued behind one worker lose throughput.
void BM_WorkersSideBySide(benchmark::State& state)
{
    const unsigned workers = static_cast<unsigned>(state.range(0));
    const std::string& photo = TestPhoto().File();
    const CSyncDevice device = Device();
    ThumbnailRequest base = CMSThumbnail(photo, eFileTypePhoto, eScaleSquare, device).Request();
    base.fd = open(photo.c_str(), O_RDONLY | O_CLOEXEC);
    ReadJpegSize(base);
    close(base.fd);
    CThumbnailWorkers pool(GenerateLocalFileFullName(kThumbnailWorkerFile),
                           GenerateLocalFileFullName(kThumbnailModuleFile), ThumbnailWorkerLimits(), workers);
    std::vector<char> first;
    ThumbnailRequest warm = base;
    warm.fd = open(photo.c_str(), O_RDONLY | O_CLOEXEC);
    pool.Make(warm, first);
    close(warm.fd);
    for (auto _ : state) {
        const double seconds = SideBySide(kSideBySide, [&](int) {
            ThumbnailRequest request = base;
            request.fd = open(photo.c_str(), O_RDONLY | O_CLOEXEC);
            for (int i = 0; i < kFiles / kSideBySide; ++i) {
                std::vector<char> out;
                if (!pool.Make(request, out))
                    throw std::runtime_error("no thumbnail from a worker");
            }
            close(request.fd);
        });
        state.SetIterationTime(seconds);
        state.counters["thumbnails_per_s"] = kFiles / seconds;
    }
}

// The service's resident set before its first thumbnail, after it, and a minute later, when its
// worker has left; and the worker's own, after the first thumbnail.
void BM_ServiceResidentSetAroundTheFirstThumbnail(benchmark::State& state)
{
    for (auto _ : state) {
        bench_support::Service service(1);
        const std::string folder = service.DeviceFolder(0) + "/Photo";
        bench_support::Run("mkdir -p '" + folder + "' && cp '" + TestPhoto().File() + "' '" + folder + "/" +
                           FileName(0) + "'");
        const long idleKiB = service.RollupKiB("Rss");
        const Clock::time_point start = Clock::now();
        {
            bench_support::Connection connection(service.Port());
            connection.Open(0, 0);
            FetchThumbnail(connection, FileName(0), 1);
        }
        state.SetIterationTime(Since(start));
        const long afterKiB = service.RollupKiB("Rss");
        const std::vector<pid_t> workers = service.Children();
        const long workerKiB = workers.empty() ? -1 : bench_support::RollupKiBOf(workers[0], "Rss");
        std::this_thread::sleep_for(std::chrono::seconds(65));
        state.counters["idle_Rss_MiB"] = idleKiB / 1024.0;
        state.counters["after_first_thumbnail_Rss_MiB"] = afterKiB / 1024.0;
        state.counters["a_minute_later_Rss_MiB"] = service.RollupKiB("Rss") / 1024.0;
        state.counters["worker_Rss_MiB"] = workerKiB / 1024.0;
        state.counters["workers_a_minute_later"] = static_cast<double>(service.Children().size());
    }
}

} // namespace

BENCHMARK(BM_ServiceThumbnailsAgainstBaselines)->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WorkersSideBySide)->Arg(1)->Arg(2)->Arg(4)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ServiceResidentSetAroundTheFirstThumbnail)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SquareThumbnail)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SquareFromFullDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FitThumbnail1920)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FitFromFullDecode1920)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
