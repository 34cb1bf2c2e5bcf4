#include "media/MSThumbnail.h"
#include "media/SyncDevice.h"
#include "media/thumbnails/ThumbnailCreator.h"

#include <benchmark/benchmark.h>
#include <boost/filesystem/operations.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "protocol/MessageHeader.h"
#include "support/BenchService.h"

namespace {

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

// The service's thumbnails of the 12-megapixel photo, scaled to a 1080x1920 display, against
// vipsthumbnail making the same size from the same file, in alternating rounds; and one
// thumbnail of a 640x480 photo, whose reply must not wait on the network.
void BM_ServiceThumbnailsAgainstVips(benchmark::State& state)
{
    const int kThumbnails = 200;
    const int kRounds = 3;
    const std::string& photo = TestPhoto().File();
    const std::string out = TestPhoto().Dir() + "/vips.jpg";
    for (auto _ : state) {
        bench_support::Service service(1);
        const std::string folder = service.DeviceFolder(0) + "/Photo";
        bench_support::Run("mkdir -p '" + folder + "' && cp '" + photo + "' '" + folder + "/big.jpg'");
        cv::Mat small;
        cv::resize(cv::imread(photo, cv::IMREAD_COLOR), small, cv::Size(640, 480), 0, 0, cv::INTER_AREA);
        cv::imwrite(folder + "/small.jpg", small);
        const long idleKiB = service.RollupKiB("Rss"), idlePssKiB = service.RollupKiB("Pss");
        {
            bench_support::Connection first(service.Port());
            first.Open(0, 0);
            FetchThumbnail(first, "big.jpg", 1);
        }
        const long afterFirstKiB = service.RollupKiB("Rss"), afterFirstPssKiB = service.RollupKiB("Pss");

        std::vector<double> services, vips, smalls;
        for (int round = 0; round < kRounds; ++round) {
            Clock::time_point start = Clock::now();
            for (int i = 0; i < kThumbnails; ++i)
                bench_support::Run("vipsthumbnail '" + photo + "' --size 1920 -o '" + out + "[Q=50]'");
            vips.push_back(Since(start));
            // A connection of its own: a silent one ends after 15 seconds.
            bench_support::Connection connection(service.Port());
            connection.Open(0, 0);
            start = Clock::now();
            for (int i = 0; i < kThumbnails; ++i)
                FetchThumbnail(connection, "big.jpg", 1);
            services.push_back(Since(start));
            start = Clock::now();
            FetchThumbnail(connection, "small.jpg", 1);
            smalls.push_back(Since(start));
        }
        state.SetIterationTime(bench_support::Median(services));
        state.counters["service_per_s"] = kThumbnails / bench_support::Median(services);
        state.counters["vipsthumbnail_per_s"] = kThumbnails / bench_support::Median(vips);
        state.counters["ratio"] = bench_support::Median(vips) / bench_support::Median(services);
        state.counters["small_photo_ms"] = bench_support::Median(smalls) * 1000;
        state.counters["idle_Rss_MiB"] = idleKiB / 1024.0;
        state.counters["idle_Pss_MiB"] = idlePssKiB / 1024.0;
        state.counters["after_first_thumbnail_Rss_MiB"] = afterFirstKiB / 1024.0;
        state.counters["after_first_thumbnail_Pss_MiB"] = afterFirstPssKiB / 1024.0;
    }
}

} // namespace

BENCHMARK(BM_ServiceThumbnailsAgainstVips)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SquareThumbnail)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SquareFromFullDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FitThumbnail1920)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FitFromFullDecode1920)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
