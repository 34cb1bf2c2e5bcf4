#pragma once
#include <memory>
#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>

#include "media/MediaEnums.h"

class CSyncDevice;
class CThumbnailCreator;

// One thumbnail of a stored photo, screenshot or video: a centred 200x200 square or a
// picture fitted to the requesting device's display, encoded as JPEG or PNG.
class CMSThumbnail {
public:
    // The device must outlive the job.
    CMSThumbnail(const boost::filesystem::path& path, MediaFileType type, const FileScaleType& scale,
                 const CSyncDevice& device);
    ~CMSThumbnail();
    CMSThumbnail(const CMSThumbnail&) = delete;
    CMSThumbnail& operator=(const CMSThumbnail&) = delete;

    // Makes the thumbnail into m_Data; false when none could be made (no maker for the
    // type, unreadable file, failed decode or encode).
    bool Create();

    std::vector<char> m_Data;
    boost::filesystem::path m_Path;
    std::string m_strExtension;
    std::vector<int> m_EncodeParams;

private:
    std::unique_ptr<CThumbnailCreator> m_pCreator;

public:
    FileScaleType m_Scale;
    const CSyncDevice* m_pDevice;
};
