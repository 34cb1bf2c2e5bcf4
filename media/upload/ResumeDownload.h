#pragma once
#include <boost/filesystem/path.hpp>

#include "media/store/MainFolderCheck.h"
#include "media/MediaFile.h"

class CUploadTmpFile;

// The temporary file of an upload inside one device folder: its name, its opening for a piece,
// the final check and what a presence check learns from it.
class CResumeDownload {
public:
    explicit CResumeDownload(const boost::filesystem::path& deviceFolder);

    // The target with "_tmp" appended.
    static boost::filesystem::path GetTmpPath(const boost::filesystem::path& target);

    // False when the file is stored at its place with the same modification date. Otherwise
    // true, and the resume offset becomes the size of the file's temporary file, if any.
    // Remembers which folders stay inside the main folder: one object serves one thread.
    bool FileNeedsBackup(CMediaFile& file);
    // The same, the resume offset given in offset (set only when true) and the file unchanged.
    bool FileNeedsBackup(const CMediaFile& file, std::uint64_t& offset);

    // Opens the temporary file for a piece: cut to length 0 for offset 0, appended to when its
    // size equals the offset (FSException 1010 otherwise). out stays closed when the file could
    // not be opened. Returns the temporary path.
    static boost::filesystem::path ProceedStartFileReceive(const boost::filesystem::path& target,
                                                           const CMediaFile& file, CUploadTmpFile& out);

    // Compares the SHA-256 of the whole temporary file (open in file, or opened here) with the
    // announced one, makes it durable with the announced modification time and places it.
    // Returns where the file now lies; throws FSException.
    static boost::filesystem::path ProceedEndFileReceive(const boost::filesystem::path& target,
                                                         const boost::filesystem::path& tmp,
                                                         const CTransferMediaFileInfo& info, CUploadTmpFile& file,
                                                         bool replaceStored);

    boost::filesystem::path m_DeviceFolder;

private:
    CMainFolderCheck m_FolderCheck;
};
