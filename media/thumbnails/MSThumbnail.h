#pragma once
#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>

#include "media/MediaEnums.h"
#include "media/thumbnails/ThumbnailMaker.h"
#include "media/thumbnails/ThumbnailWorkers.h"

class CSyncDevice;

// One thumbnail of a stored photo, screenshot or video: a centred 200x200 square or a
// picture fitted to the requesting device's display, encoded as JPEG or PNG.
class CMSThumbnail {
public:
    // The device must outlive the job.
    CMSThumbnail(const boost::filesystem::path& path, MediaFileType type, const FileScaleType& scale,
                 const CSyncDevice& device);
    CMSThumbnail(const CMSThumbnail&) = delete;
    CMSThumbnail& operator=(const CMSThumbnail&) = delete;

    // Opens the file and has a thumbnail worker (ThumbnailWorkers) make the thumbnail from it
    // into m_Data; false when none could be made (no thumbnail for the type, no regular file, a
    // picture whose header gives no size or that decodes to over 100 megapixels, a JPEG whose
    // markers cannot be followed or of over 256 scans, no worker, no worker's turn within 10 s,
    // a worker that failed or spent its CPU time, unreadable file, failed decode or encode). Reads the file's header from the disk and waits
    // for its turn at a worker (the requesting device's requests one at a time while other
    // devices wait, a small picture's at a worker heavy ones cannot hold) and for the worker, up
    // to its time limit.
    bool Create();

    // What the module is asked for this job, without the file's descriptor and what its header
    // gives.
    ThumbnailRequest Request() const;

    std::vector<char> m_Data;
    boost::filesystem::path m_Path;
    std::string m_strExtension;
    std::vector<int> m_EncodeParams;

private:
    // Reads the header of the picture open as fd into request; false, with the cause logged,
    // when it gives no size, too many pixels (not for a JPEG: its reduced decode is bounded by
    // the module), or is a JPEG whose markers cannot be followed or that has too many scans;
    // otherwise its cost.
    bool ReadPictureHeader(int fd, ThumbnailRequest& request, ThumbnailCost& cost) const;

    MediaFileType m_Type;

public:
    FileScaleType m_Scale;
    const CSyncDevice* m_pDevice;
};
