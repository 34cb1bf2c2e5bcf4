#include "media/MSThumbnail.h"
#include "media/SyncDevice.h"
#include "media/ThumbnailCreator.h"

#include <benchmark/benchmark.h>
#include <boost/filesystem/operations.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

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
    const CMSThumbnail job(file, eFileTypePhoto, scale, device);
    CImageThumbnailCreator creator;
    for (auto _ : state) {
        const cv::Mat picture = cv::imread(file, cv::IMREAD_COLOR);
        std::vector<char> out;
        creator.ResizeToOur(picture, out, &job);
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

} // namespace

BENCHMARK(BM_SquareThumbnail)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SquareFromFullDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FitThumbnail1920)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FitFromFullDecode1920)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
