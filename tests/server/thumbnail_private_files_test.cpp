// The real korvelsyncd makes the thumbnails of a phone's own uploads however private the files
// are: started under umask 022 or 077, a phone uploads a photo and a video, and both get their
// thumbnails, again once each file is made readable by its owner (root) alone.
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

#include "common/ServiceProcess.h"
#include "common/SyncTestClient.h"
#include "support/BrowseWire.h"
#include "support/SharedService.h"

using namespace testing_support;
using namespace browse_test;

namespace {

const TestDevice kPhone{"Phone", "02:00:00:00:08:01", 1};

struct Upload {
    std::string name;
    int type;
    std::string folder;
    std::string bytes;
};

// Writes ten 320 x 240 MJPEG frames at 10 fps to scratch, then returns the file's bytes. Each
// frame differs only in its first channel (0, 20, … 180). The inner scope destroys the writer,
// which finishes the file, before it is read back.
std::string VideoBytes(const std::string& scratch)
{
    {
        cv::VideoWriter writer(scratch, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 10, cv::Size(320, 240));
        for (int i = 0; i < 10; ++i)
            writer.write(cv::Mat(240, 320, CV_8UC3, cv::Scalar(20 * i, 80, 160)));
    }
    return ReadWholeFile(scratch);
}

// A 640 x 480 JPEG of one colour, encoded in memory so that no file has to exist before the
// upload.
std::string PhotoBytes()
{
    std::vector<uchar> encoded;
    cv::imencode(".jpg", cv::Mat(480, 640, CV_8UC3, cv::Scalar(40, 160, 220)), encoded);
    return std::string(encoded.begin(), encoded.end());
}

// Keeps the permission bits together with the setuid, setgid and sticky bits; a failed stat gives
// 0.
mode_t ModeOf(const std::string& path)
{
    struct stat status = {};
    return stat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

} // namespace

TEST(ThumbnailPrivateFiles, APhonesPhotoAndVideoGetThumbnailsUnderEitherUmaskAndOnceMadePrivate)
{
    // Each mask gets a service of its own, so every file it stores is created under that mask.
    for (mode_t mask : {mode_t(022), mode_t(077)}) {
        SCOPED_TRACE(mask);
        ServiceProcess service;
        const Upload uploads[] = {{"p.jpg", 1, "Photo", PhotoBytes()},
                                  {"v.avi", 4, "Video", VideoBytes(service.Prefix() + "/scratch.avi")}};
        const int port = FreeLoopbackPort();
        // The mask is in force only while the service starts. The old one is restored before the
        // assertion, because a failing ASSERT returns at once and would otherwise leave the test
        // process under the changed mask.
        const mode_t before = umask(mask);
        const auto started = server_testing::StartSyncService(service, SyncServiceConfig(port, FreeLoopbackPort(), {kPhone}));
        umask(before);
        ASSERT_TRUE(started);
        SyncTestClient phone;
        ASSERT_TRUE(phone.OpenAuthorised(port, 0, kPhone));
        // The type code sent with each piece is the same one used later to ask for its thumbnail.
        for (const Upload& upload : uploads) {
            UploadPiece piece;
            piece.path = "DCIM/" + upload.name;
            piece.type = upload.type;
            piece.size = upload.bytes.size();
            piece.hash = Sha256Hex(upload.bytes);
            ASSERT_EQ(phone.SendPiece(piece, upload.bytes.data(), upload.bytes.size()), 0) << upload.name;
        }
        // The first pass takes the files as the service stored them; the second pass takes them
        // after chmod 0600, and the chmod stays for that pass.
        for (bool madePrivate : {false, true}) {
            for (const Upload& upload : uploads) {
                SCOPED_TRACE(upload.name + (madePrivate ? " made 0600" : " as stored"));
                // The service files each upload by its type: p.jpg sent as DCIM/p.jpg lands in
                // <storage>/Phone/Photo/p.jpg.
                const std::string stored = Storage(service) + "/" + kPhone.name + "/" + upload.folder + "/" + upload.name;
                ASSERT_EQ(ReadWholeFile(stored), upload.bytes);
                if (madePrivate)
                    ASSERT_EQ(chmod(stored.c_str(), 0600), 0);
                else
                    EXPECT_EQ(ModeOf(stored) & mask, 0u);
                std::string bytes;
                ASSERT_TRUE(FetchFile(phone, FileRequestBody(kPhone.mac, upload.name, upload.type, 0, 0), bytes))
                    << StatusOf(phone.last.body);
                // Scale 0 asks for the square thumbnail, 200 x 200 for both the photo and the
                // video.
                EXPECT_EQ(DecodedSize(bytes), cv::Size(200, 200));
            }
        }
    }
}
