#include "media/MSThumbnail.h"

#include <exception>

#include "media/ThumbnailCreator.h"

namespace {

// OpenCV encoder parameter codes (IMWRITE_JPEG_QUALITY, IMWRITE_PNG_COMPRESSION).
constexpr int kJpegQuality = 1;
constexpr int kPngCompression = 16;

std::unique_ptr<CThumbnailCreator> MakeCreator(MediaFileType type)
{
    switch (type) {
    case eFileTypePhoto:
    case eFileTypeScreenshot:
        return std::make_unique<CImageThumbnailCreator>();
    case eFileTypeVideo:
        return std::make_unique<CVideoThumbnailCreator>();
    default:
        return nullptr;
    }
}

} // namespace

CMSThumbnail::CMSThumbnail(const boost::filesystem::path& path, MediaFileType type, const FileScaleType& scale,
                           const CSyncDevice& device)
    : m_Path(path), m_pCreator(MakeCreator(type)), m_Scale(scale), m_pDevice(&device)
{
    if (m_Path.extension().string() == ".png") {
        m_strExtension = ".png";
        m_EncodeParams = {kPngCompression, 9};
    } else {
        m_strExtension = ".jpg";
        m_EncodeParams = {kJpegQuality, 50};
    }
}

CMSThumbnail::~CMSThumbnail() = default;

bool CMSThumbnail::Create()
{
    m_Data.clear();
    if (!m_pCreator)
        return false;
    try {
        m_pCreator->Create(m_Data, this);
    } catch (const std::exception&) {
        // cv::Exception from a file OpenCV refuses, or an allocation failure.
        m_Data.clear();
    }
    return !m_Data.empty();
}
