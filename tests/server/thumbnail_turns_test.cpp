// The real korvelsyncd shares its thumbnail workers between devices: eight devices, each from an
// address of its own, asking again and again for the thumbnail of a large video do not keep a
// ninth device's photo thumbnails or uploads waiting; fourteen asking for big photos and videos
// do not keep a fifteenth's small photo behind their decodes; a progressive JPEG of 2,000 scans,
// and one of 3,001 with its twin behind a comment of length 0, and a video frame over the
// pictures' pixel bound, are refused without being decoded.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <vector>

#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "common/JoinedThreads.h"
#include "common/ManyScanJpeg.h"
#include "common/PatternBytes.h"
#include "common/ServiceProcess.h"
#include "common/SyncTestClient.h"
#include "support/BrowseWire.h"
#include "support/SharedService.h"

using namespace testing_support;
using namespace browse_test;
using Clock = std::chrono::steady_clock;

namespace {

const TestDevice kOwner{"Owner", "02:00:00:00:07:01", 1};
const TestDevice kNinth{"Ninth", "02:00:00:00:07:02", 1};
const int kAttackers = 8;
// With the ninth, as many devices as the service takes connections.
const int kMostAttackers = 14;
const std::time_t kBase = 1709288430;

TestDevice Attacker(int i)
{
    char mac[24];
    std::snprintf(mac, sizeof(mac), "02:00:00:00:07:%02X", 0x10 + i);
    return TestDevice{"Attacker" + std::to_string(i), mac, 1};
}

double Seconds(Clock::duration duration) { return std::chrono::duration<double>(duration).count(); }

double Median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// A video of frames side x side in MJPEG, each a different pattern of soft blobs.
void WriteVideo(const std::string& path, int side, int frames)
{
    boost::filesystem::create_directories(boost::filesystem::path(path).parent_path());
    cv::VideoWriter writer(path, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 10, cv::Size(side, side));
    for (int i = 0; i < frames; ++i) {
        cv::Mat seed(40, 40, CV_8UC3);
        cv::randu(seed, i, 255);
        cv::Mat frame;
        cv::resize(seed, frame, cv::Size(side, side), 0, 0, cv::INTER_LINEAR);
        writer.write(frame);
    }
}

// A photo of cols x rows of smooth noise, which neither PNG nor JPEG makes cheap to decode.
void WriteBigPhoto(const std::string& path, int cols, int rows, const std::vector<int>& params)
{
    boost::filesystem::create_directories(boost::filesystem::path(path).parent_path());
    cv::Mat seed(100, 100, CV_8UC3);
    cv::randu(seed, 0, 255);
    cv::Mat picture;
    cv::resize(seed, picture, cv::Size(cols, rows), 0, 0, cv::INTER_CUBIC);
    cv::imwrite(path, picture, params);
}

class ThumbnailTurns : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_port = FreeLoopbackPort();
        std::vector<TestDevice> devices = {kOwner, kNinth};
        for (int i = 0; i < kMostAttackers; ++i)
            devices.push_back(Attacker(i));
        ASSERT_TRUE(server_testing::StartSyncService(m_service, SyncServiceConfig(m_port, FreeLoopbackPort(), devices)));
    }

    std::string Stored(const std::string& relative) const
    {
        return Storage(m_service) + "/" + kOwner.name + "/" + relative;
    }

    // The status of a square thumbnail request of the owner's file; decoded holds its size on 0.
    static int Fetch(SyncTestClient& client, const std::string& name, int type, cv::Size& decoded, int timeoutMs)
    {
        decoded = cv::Size();
        WireMessage reply;
        if (!client.Send(1502, FileRequestBody(kOwner.mac, name, type, 0, 0)) || !client.ReceiveReply(reply, timeoutMs))
            return -1;
        const int status = StatusOf(reply.body);
        const std::string size = AttributeOf(reply.body, "TransferInfo", "packetsize");
        if (status == 0 && !size.empty())
            decoded = DecodedSize(ReceiveRaw(client.Fd(), std::stoull(size), timeoutMs));
        return status;
    }

    // The seconds one upload of bytes took, or -1 when it was not stored.
    static double Upload(SyncTestClient& client, const std::string& name, const std::string& bytes)
    {
        UploadPiece piece;
        piece.path = "DCIM/" + name;
        piece.size = bytes.size();
        piece.hash = Sha256Hex(bytes);
        const auto start = Clock::now();
        return client.SendPiece(piece, bytes.data(), bytes.size()) == 0 ? Seconds(Clock::now() - start) : -1;
    }

    // Attackers from addresses of their own, each asking again and again for the thumbnail of
    // the files, one after another from its own place in them, until Stop; thumbnails counts
    // those made, refused the 5000s, wrong any other answer.
    void Attack(int count, const std::vector<std::pair<std::string, int>>& files, int timeoutMs)
    {
        for (int i = 0; i < count; ++i) {
            m_attackers.emplace_back(new SyncTestClient);
            const std::string source = "127.0.0." + std::to_string(20 + i);
            ASSERT_TRUE(m_attackers.back()->OpenAuthorised(m_port, 0, Attacker(i), "0000", source.c_str()));
        }
        for (int i = 0; i < count; ++i) {
            m_threads.emplace_back([this, i, files, timeoutMs] {
                for (size_t next = i; !m_stop; ++next) {
                    const auto& file = files[next % files.size()];
                    cv::Size decoded;
                    const int status = Fetch(*m_attackers[i], file.first, file.second, decoded, timeoutMs);
                    if (m_stop)
                        break;
                    if (status == 0 && decoded == cv::Size(200, 200))
                        ++m_thumbnails;
                    else if (status == 5000)
                        ++m_refused;
                    else
                        ++m_wrong;
                }
            });
        }
    }

    void Stop()
    {
        m_stop = true;
        for (const auto& attacker : m_attackers)
            shutdown(attacker->Fd(), SHUT_RDWR);
        for (std::thread& thread : m_threads)
            thread.join();
        m_threads.clear();
    }

    void TearDown() override { Stop(); }

    ServiceProcess m_service;
    int m_port = 0;
    std::vector<std::unique_ptr<SyncTestClient>> m_attackers;
    std::vector<std::thread> m_threads;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_thumbnails{0}, m_refused{0}, m_wrong{0};
};

} // namespace

TEST_F(ThumbnailTurns, EightDevicesLoopingOnALargeVideoLeaveANinthItsPhotoThumbnailsAndUploads)
{
    WriteVideo(Stored("Video/large.avi"), 5000, 6);
    WriteImage(Stored("Photo/p.jpg"), 640, 480, kBase);
    SyncTestClient ninth;
    ASSERT_TRUE(ninth.OpenAuthorised(m_port, 0, kNinth, "0000", "127.0.0.40"));
    const std::string upload = PatternBytes(8 << 20, 7);
    std::vector<double> uploadsBefore, uploadsDuring;
    for (int i = 0; i < 3; ++i)
        uploadsBefore.push_back(Upload(ninth, "before" + std::to_string(i) + ".jpg", upload));

    std::atomic<bool> stop{false};
    std::atomic<int> videoThumbnails{0}, refused{0}, wrong{0};
    std::vector<std::unique_ptr<SyncTestClient>> attackers;
    testing_support::JoinedThreads threads([&] {
        stop = true;
        for (const auto& attacker : attackers)
            shutdown(attacker->Fd(), SHUT_RDWR);
    });
    for (int i = 0; i < kAttackers; ++i) {
        attackers.emplace_back(new SyncTestClient);
        const std::string source = "127.0.0." + std::to_string(20 + i);
        ASSERT_TRUE(attackers.back()->OpenAuthorised(m_port, 0, Attacker(i), "0000", source.c_str()));
        threads.Start([&, i] {
            while (!stop) {
                cv::Size decoded;
                const int status = Fetch(*attackers[i], "large.avi", 4, decoded, 60000);
                if (stop)
                    break;
                if (status == 0 && decoded == cv::Size(200, 200))
                    ++videoThumbnails;
                else if (status == 5000)
                    ++refused;
                else
                    ++wrong;
            }
        });
    }

    // Once a second a photo thumbnail, every fifth second an upload, for 45 s: the seconds that a
    // long wait took are skipped.
    std::vector<double> waits;
    int ninthWrong = 0;
    const auto attack = Clock::now();
    for (int second = 0; second < 45; ++second) {
        if (Clock::now() > attack + std::chrono::seconds(second))
            continue;
        std::this_thread::sleep_until(attack + std::chrono::seconds(second));
        const auto asked = Clock::now();
        cv::Size decoded;
        const int status = Fetch(ninth, "p.jpg", 1, decoded, 40000);
        waits.push_back(Seconds(Clock::now() - asked));
        ninthWrong += status == 0 && decoded == cv::Size(200, 200) ? 0 : 1;
        if (second % 5 == 4)
            uploadsDuring.push_back(Upload(ninth, "during" + std::to_string(second) + ".jpg", upload));
    }
    threads.StopAndJoin();

    const double median = Median(waits), longest = *std::max_element(waits.begin(), waits.end());
    std::cout << "ninth's photo thumbnail wait: median " << median << " s, longest " << longest
              << " s; attackers' video thumbnails " << videoThumbnails << ", refused " << refused
              << "; upload of 8 MiB before " << Median(uploadsBefore) << " s, during " << Median(uploadsDuring)
              << " s" << std::endl;
    EXPECT_EQ(ninthWrong, 0);
    EXPECT_LE(median, 2.0);
    EXPECT_LE(longest, 8.0);
    // The attack ran: the video's thumbnails were made, again and again.
    EXPECT_GE(videoThumbnails, kAttackers);
    EXPECT_EQ(wrong, 0);
    for (double seconds : uploadsBefore)
        ASSERT_GE(seconds, 0);
    for (double seconds : uploadsDuring)
        ASSERT_GE(seconds, 0);
    EXPECT_LE(Median(uploadsDuring), 3 * Median(uploadsBefore) + 0.5);
}

TEST_F(ThumbnailTurns, AVideoFrameOverOneHundredMegapixelsIsRefusedAndOneBelowItIsMade)
{
    struct Case {
        const char* name;
        int side;
        int status;
    };
    const Case cases[] = {{"below.avi", 9000, 0}, {"over.avi", 10016, 5000}};
    for (const Case& c : cases)
        WriteVideo(Stored(std::string("Video/") + c.name), c.side, 1);
    SyncTestClient client;
    ASSERT_TRUE(client.OpenAuthorised(m_port, 0, kNinth));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cv::Size decoded;
        EXPECT_EQ(Fetch(client, c.name, 4, decoded, 40000), c.status);
        EXPECT_EQ(decoded, c.status == 0 ? cv::Size(200, 200) : cv::Size());
    }
    EXPECT_EQ(m_service.ReadLog().find("The thumbnail worker"), std::string::npos) << m_service.ReadLog();
}

TEST_F(ThumbnailTurns, FourteenDevicesOnBigPhotosAndVideosLeaveAFifteenthItsSmallPhotoAtOnce)
{
    WriteBigPhoto(Stored("Photo/big.png"), 5000, 4000, {cv::IMWRITE_PNG_COMPRESSION, 1});
    WriteBigPhoto(Stored("Photo/big.jpg"), 6000, 4000, {cv::IMWRITE_JPEG_PROGRESSIVE, 1});
    WriteVideo(Stored("Video/large.avi"), 5000, 6);
    WriteImage(Stored("Photo/p.jpg"), 640, 480, kBase);
    SyncTestClient ninth;
    ASSERT_TRUE(ninth.OpenAuthorised(m_port, 0, kNinth, "0000", "127.0.0.40"));
    cv::Size decoded;
    const auto alone = Clock::now();
    ASSERT_EQ(Fetch(ninth, "p.jpg", 1, decoded, 40000), 0);
    const double waitAlone = Seconds(Clock::now() - alone);
    Attack(kMostAttackers, {{"big.png", 1}, {"big.jpg", 1}, {"large.avi", 4}}, 60000);

    // Once a second a small photo's thumbnail, for 20 s; the seconds that a long wait took are
    // skipped.
    std::vector<double> waits;
    int ninthWrong = 0;
    const auto attack = Clock::now();
    for (int second = 0; second < 20; ++second) {
        if (Clock::now() > attack + std::chrono::seconds(second))
            continue;
        std::this_thread::sleep_until(attack + std::chrono::seconds(second));
        const auto asked = Clock::now();
        const int status = Fetch(ninth, "p.jpg", 1, decoded, 40000);
        waits.push_back(Seconds(Clock::now() - asked));
        ninthWrong += status == 0 && decoded == cv::Size(200, 200) ? 0 : 1;
    }
    Stop();

    const double median = Median(waits), longest = *std::max_element(waits.begin(), waits.end());
    std::cout << "small photo's thumbnail wait: alone " << waitAlone << " s; under the attack median " << median
              << " s, longest " << longest << " s (";
    for (double wait : waits)
        std::cout << " " << wait;
    std::cout << " ); attackers' thumbnails " << m_thumbnails << ", refused " << m_refused << std::endl;
    EXPECT_EQ(ninthWrong, 0);
    EXPECT_LT(median, 1.0);
    EXPECT_LT(longest, 5.0);
    // The attack ran: the heavy workers made big thumbnails.
    EXPECT_GE(m_thumbnails, 4);
    EXPECT_EQ(m_wrong, 0);
}

TEST_F(ThumbnailTurns, FourDevicesLoopingOnAJpegOfTwoThousandScansAreRefusedAtOnceAndAFifthGetsItsThumbnails)
{
    WriteStored(Stored("Photo/scans.jpg"), ManyScanJpeg(8000, 6000, 2000), kBase);
    WriteImage(Stored("Photo/p.jpg"), 640, 480, kBase);
    SyncTestClient ninth;
    ASSERT_TRUE(ninth.OpenAuthorised(m_port, 0, kNinth, "0000", "127.0.0.40"));

    // Each answer within 5 s, timed by its own request.
    SyncTestClient first;
    ASSERT_TRUE(first.OpenAuthorised(m_port, 0, Attacker(4), "0000", "127.0.0.30"));
    for (int round = 0; round < 3; ++round) {
        const auto asked = Clock::now();
        cv::Size decoded;
        const int status = Fetch(first, "scans.jpg", 1, decoded, 40000);
        const double seconds = Seconds(Clock::now() - asked);
        std::cout << "2,000-scan JPEG: answered " << status << " in " << seconds << " s" << std::endl;
        EXPECT_EQ(status, 5000);
        EXPECT_LT(seconds, 5.0);
    }
    // The fifth's first thumbnail starts its worker, which on a small machine under the
    // sanitizers takes seconds of its own; the loop's thumbnails are timed on a running worker.
    {
        cv::Size decoded;
        ASSERT_EQ(Fetch(ninth, "p.jpg", 1, decoded, 40000), 0);
    }
    Attack(4, {{"scans.jpg", 1}}, 5000);
    int ninthWrong = 0;
    for (int i = 0; i < 10; ++i) {
        cv::Size decoded;
        ninthWrong += Fetch(ninth, "p.jpg", 1, decoded, 5000) == 0 && decoded == cv::Size(200, 200) ? 0 : 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    Stop();

    std::cout << "while four devices loop on it, the fifth's thumbnails: " << 10 - ninthWrong << " of 10"
              << std::endl;
    EXPECT_EQ(ninthWrong, 0);
    EXPECT_GE(m_refused, 4);
    EXPECT_EQ(m_thumbnails + m_wrong, 0);
    const std::string log = m_service.ReadLog();
    EXPECT_NE(log.find("No thumbnail: the JPEG has over 256 scans: "), std::string::npos) << log;
    EXPECT_EQ(log.find("The thumbnail worker"), std::string::npos) << log;
}

TEST_F(ThumbnailTurns, AJpegOf3001ScansAndItsTwinBehindAnEmptyCommentAreRefusedAtOnceAndAFifthKeepsItsThumbnails)
{
    // The twin has a comment of length word 0 after its first scan, which libjpeg skips.
    const std::string bomb = ManyScanJpeg(4096, 4096, 3001);
    const size_t second = bomb.find("\xFF\xDA", bomb.find("\xFF\xDA") + 2);
    ASSERT_NE(second, std::string::npos);
    WriteStored(Stored("Photo/bomb.jpg"), bomb, kBase);
    WriteStored(Stored("Photo/twin.jpg"), bomb.substr(0, second) + std::string("\xFF\xFE\x00\x00", 4) + bomb.substr(second),
                kBase);
    WriteImage(Stored("Photo/p.jpg"), 640, 480, kBase);

    SyncTestClient first;
    ASSERT_TRUE(first.OpenAuthorised(m_port, 0, Attacker(4), "0000", "127.0.0.30"));
    for (const char* name : {"bomb.jpg", "twin.jpg"}) {
        const auto asked = Clock::now();
        cv::Size decoded;
        const int status = Fetch(first, name, 1, decoded, 40000);
        const double seconds = Seconds(Clock::now() - asked);
        std::cout << name << " of 3,001 scans: answered " << status << " in " << seconds << " s" << std::endl;
        EXPECT_EQ(status, 5000) << name;
        EXPECT_LT(seconds, 1.0) << name;
    }

    Attack(4, {{"twin.jpg", 1}}, 5000);
    std::vector<double> waits;
    int fifthWrong = 0;
    SyncTestClient fifth;
    ASSERT_TRUE(fifth.OpenAuthorised(m_port, 0, kNinth, "0000", "127.0.0.40"));
    for (int i = 0; i < 10; ++i) {
        const auto asked = Clock::now();
        cv::Size decoded;
        fifthWrong += Fetch(fifth, "p.jpg", 1, decoded, 5000) == 0 && decoded == cv::Size(200, 200) ? 0 : 1;
        waits.push_back(Seconds(Clock::now() - asked));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    Stop();

    std::cout << "while four devices loop on the twin, the fifth's thumbnails: " << 10 - fifthWrong
              << " of 10, median wait " << Median(waits) << " s; the twin refused " << m_refused << " times"
              << std::endl;
    EXPECT_EQ(fifthWrong, 0);
    EXPECT_LT(Median(waits), 1.0);
    EXPECT_GE(m_refused, 4);
    EXPECT_EQ(m_thumbnails + m_wrong, 0);
    const std::string log = m_service.ReadLog();
    EXPECT_NE(log.find("No thumbnail: the JPEG has over 256 scans: "), std::string::npos) << log;
    EXPECT_EQ(log.find("The thumbnail worker"), std::string::npos) << log;
}
