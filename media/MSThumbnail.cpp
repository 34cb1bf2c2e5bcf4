/*
 * Prepares and runs one thumbnail job. The constructor picks PNG or JPEG encoding from the file's
 * extension, and Request gathers the path, kind, scale and the device's display size. Create
 * rejects unsupported types and oversized pictures before handing the request to the thumbnail
 * maker, which fills m_Data.
 */
#include "media/MSThumbnail.h"

#include <cstdint>
#include <exception>

#include "media/JpegHeader.h"
#include "media/PictureHeader.h"
#include "media/SyncDevice.h"
#include "media/ThumbnailModule.h"
#include "platform/Log.h"

namespace {

// OpenCV encoder parameter codes (IMWRITE_JPEG_QUALITY, IMWRITE_PNG_COMPRESSION).
constexpr int kJpegQuality = 1;
constexpr int kPngCompression = 16;

// A picture whose header gives more pixels is not decoded: its decode alone would take
// gigabytes.
constexpr std::int64_t kMaxPixels = 100000000;

} // namespace

CMSThumbnail::CMSThumbnail(const boost::filesystem::path& path, MediaFileType type, const FileScaleType& scale,
                           const CSyncDevice& device)
    : m_Path(path), m_Type(type), m_Scale(scale), m_pDevice(&device)
{
    // Case-sensitive: only a lower-case ".png" gets PNG at compression 9; every other file is
    // encoded as JPEG at quality 50.
    if (m_Path.extension().string() == ".png") {
        m_strExtension = ".png";
        m_EncodeParams = {kPngCompression, 9};
    } else {
        m_strExtension = ".jpg";
        m_EncodeParams = {kJpegQuality, 50};
    }
}

ThumbnailRequest CMSThumbnail::Request() const
{
    ThumbnailRequest request;
    // The native form of the path is its UTF-8 text.
    request.file = m_Path.string();
    request.video = m_Type == eFileTypeVideo;
    request.square = m_Scale == eScaleSquare;
    request.displayWidth = m_pDevice->m_nDisplayWidth;
    request.displayHeight = m_pDevice->m_nDisplayHeight;
    request.extension = m_strExtension;
    request.encodeParams = m_EncodeParams;
    return request;
}

bool CMSThumbnail::ReadPictureHeader(ThumbnailRequest& request) const
{
    std::int64_t width = 0, height = 0;
    if (!ReadPictureSize(request.file, width, height)) {
        CKRLog::LogData("No thumbnail: the picture's size cannot be read from its header: " + request.file);
        return false;
    }
    // Example: 12000 x 9000 gives 108000000 pixels, above kMaxPixels, so no thumbnail is made.
    if (width * height > kMaxPixels) {
        CKRLog::LogData("No thumbnail: the picture's header gives " + std::to_string(width) + " x " +
                        std::to_string(height) + " pixels: " + request.file);
        return false;
    }
    if (!ReadJpegSize(request.file, request.jpegWidth, request.jpegHeight))
        request.jpegWidth = request.jpegHeight = 0;
    return true;
}

bool CMSThumbnail::Create()
{
    // Cleared first so a failed call never returns data from an earlier one.
    m_Data.clear();
    if (m_Type != eFileTypePhoto && m_Type != eFileTypeScreenshot && m_Type != eFileTypeVideo)
        return false;
    try {
        ThumbnailRequest request = Request();
        // Videos skip the header check; only pictures are limited by size here.
        if (!request.video && !ReadPictureHeader(request))
            return false;
        IThumbnailMaker* maker = ThumbnailMaker();
        if (!maker)
            return false;
        maker->Make(request, m_Data);
    } catch (const std::exception&) {
        // An allocation failure.
        m_Data.clear();
    }
    // Success is judged by the data alone, so a maker that produces nothing counts as a failure.
    return !m_Data.empty();
}
