/*
 * Builds one stored file's thumbnail for a sync device. The constructor chooses PNG output for a
 * ".png" path and JPEG otherwise. Create opens the file once and fills a ThumbnailRequest from the
 * device's display size. For pictures, ReadPictureHeader first vets the header and sets the cost,
 * and then the request, its descriptor and that cost go to ThumbnailWorkers().Make. The descriptor
 * stays open until Make returns, since the file object lives inside the try block.
 */
#include "media/thumbnails/MSThumbnail.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "media/thumbnails/JpegMarkers.h"
#include "media/thumbnails/PictureHeader.h"
#include "media/devices/SyncDevice.h"
#include "platform/Log.h"

namespace {

// OpenCV encoder parameter codes (IMWRITE_JPEG_QUALITY, IMWRITE_PNG_COMPRESSION).
constexpr int kJpegQuality = 1;
constexpr int kPngCompression = 16;

// The stored file open for reading, closed with the object; -1 when it is no regular file.
class COpenStoredFile {
public:
    explicit COpenStoredFile(const boost::filesystem::path& path)
        : m_nFd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK))
    {
        struct stat status;
        // A directory, FIFO, device or failed fstat closes the descriptor and leaves -1.
        if (m_nFd >= 0 && (fstat(m_nFd, &status) != 0 || !S_ISREG(status.st_mode))) {
            close(m_nFd);
            m_nFd = -1;
        }
    }
    ~COpenStoredFile()
    {
        if (m_nFd >= 0)
            close(m_nFd);
    }
    // Copying is deleted so that only one object closes the descriptor.
    COpenStoredFile(const COpenStoredFile&) = delete;
    COpenStoredFile& operator=(const COpenStoredFile&) = delete;

    int Fd() const { return m_nFd; }

private:
    int m_nFd;
};

} // namespace

CMSThumbnail::CMSThumbnail(const boost::filesystem::path& path, MediaFileType type, const FileScaleType& scale,
                           const CSyncDevice& device)
    : m_Path(path), m_Type(type), m_Scale(scale), m_pDevice(&device)
{
    // The comparison is case-sensitive, so ".PNG" gets JPEG output.
    if (m_Path.extension().string() == ".png") {
        m_strExtension = ".png";
        // These are {code, value} pairs as OpenCV's encoders take them: PNG compression 9, or JPEG
        // quality 50.
        m_EncodeParams = {kPngCompression, 9};
    } else {
        m_strExtension = ".jpg";
        m_EncodeParams = {kJpegQuality, 50};
    }
}

ThumbnailRequest CMSThumbnail::Request() const
{
    ThumbnailRequest request;
    request.video = m_Type == eFileTypeVideo;
    request.square = m_Scale == eScaleSquare;
    request.displayWidth = m_pDevice->m_nDisplayWidth;
    request.displayHeight = m_pDevice->m_nDisplayHeight;
    request.extension = m_strExtension;
    request.encodeParams = m_EncodeParams;
    return request;
}

bool CMSThumbnail::ReadPictureHeader(int fd, ThumbnailRequest& request, ThumbnailCost& cost) const
{
    // The native form of the path is its UTF-8 text.
    const std::string file = m_Path.string();
    JpegLayout jpeg;
    // The scan bound lets the walk stop at kMaxJpegScans + 1 scans, just enough to tell that a
    // file is over the limit.
    const JpegWalk walk = WalkJpeg(fd, kMaxJpegScans, jpeg);
    if (walk == JpegWalk::eRefused) {
        CKRLog::LogLimited("thumbnail markers", "No thumbnail: the JPEG's markers cannot be read through: " + file);
        return false;
    }
    if (walk == JpegWalk::eRead && jpeg.scans > kMaxJpegScans) {
        CKRLog::LogLimited("thumbnail scans",
                           "No thumbnail: the JPEG has over " + std::to_string(kMaxJpegScans) + " scans: " + file);
        return false;
    }
    std::int64_t width = jpeg.width, height = jpeg.height;
    // Only a non-JPEG needs ReadPictureSize; an eRead JPEG keeps the size found by the walk.
    if (walk == JpegWalk::eNotJpeg && !ReadPictureSize(fd, width, height)) {
        CKRLog::LogData("No thumbnail: the picture's size cannot be read from its header: " + file);
        return false;
    }
    // A JPEG's reduced decode is bounded by the module, which knows its reduction.
    if (walk == JpegWalk::eNotJpeg && width * height > kMaxThumbnailPixels) {
        CKRLog::LogData("No thumbnail: the picture's header gives " + std::to_string(width) + " x " +
                        std::to_string(height) + " pixels: " + file);
        return false;
    }
    // For a non-JPEG these stay 0, because WalkJpeg resets the layout, and the walk's 0 scans are
    // raised to 1 below.
    request.jpegWidth = jpeg.width;
    request.jpegHeight = jpeg.height;
    request.pixels = width * height;
    request.scans = std::max(1, jpeg.scans);
    cost = ThumbnailCostOf(false, request.pixels, request.scans);
    return true;
}

bool CMSThumbnail::Create()
{
    // Cleared first so that a failed Create never returns an earlier thumbnail's data.
    m_Data.clear();
    if (m_Type != eFileTypePhoto && m_Type != eFileTypeScreenshot && m_Type != eFileTypeVideo)
        return false;
    try {
        const COpenStoredFile file(m_Path);
        if (file.Fd() < 0)
            return false;
        ThumbnailRequest request = Request();
        request.fd = file.Fd();
        // Videos skip the header check and keep the heavy cost.
        ThumbnailCost cost = ThumbnailCost::eHeavy;
        if (!request.video && !ReadPictureHeader(file.Fd(), request, cost))
            return false;
        ThumbnailWorkers().Make(request, m_Data, m_pDevice->m_strMac, cost);
    } catch (const std::exception&) {
        // An allocation failure.
        m_Data.clear();
    }
    // Success is judged only by whether Make left data in m_Data.
    return !m_Data.empty();
}
