/*
 * Decides whether a media file must be received again and from which byte, and takes the temporary
 * file of an upload from its first piece to its placement. FileNeedsBackup checks the stored copy
 * through the folder check. When that copy differs or is missing, it takes the resume offset from
 * the size of the "_tmp" file beside the target. ProceedStartFileReceive opens that temporary file
 * for a piece. ProceedEndFileReceive finishes its hash, compares it, syncs the file and hands it
 * to CFileSurveyor for placement.
 */
#include "media/upload/ResumeDownload.h"

#include <boost/filesystem/operations.hpp>

#include "media/store/FileSurveyor.h"
#include "media/upload/UploadStatus.h"
#include "media/upload/UploadTmpFile.h"
#include "platform/Log.h"

namespace fs = boost::filesystem;

CResumeDownload::CResumeDownload(const fs::path& deviceFolder) : m_DeviceFolder(deviceFolder) {}

fs::path CResumeDownload::GetTmpPath(const fs::path& target) { return CFileSurveyor::GetTmpFilePath(target); }

// The offset is written back into file only when the file needs receiving, so a stored, unchanged
// file keeps its last received byte.
bool CResumeDownload::FileNeedsBackup(CMediaFile& file)
{
    std::uint64_t offset = file.m_llLastReceivedByte;
    if (!FileNeedsBackup(file, offset))
        return false;
    file.m_llLastReceivedByte = offset;
    return true;
}

bool CResumeDownload::FileNeedsBackup(const CMediaFile& file, std::uint64_t& offset)
{
    // offset starts as the file's own value, so it stays unchanged when the check returns true
    // early (an unsafe relative path, or a folder outside the main folder) or when no temporary
    // file exists.
    offset = file.m_llLastReceivedByte;
    if (!CFileSurveyor::IsSafeRelativePath(file))
        return true;
    const fs::path p = m_DeviceFolder / CFileSurveyor::GetFilePathInDeviceFolder(file);
    struct stat status;
    const CMainFolderCheck::Result found = m_FolderCheck.Check(p, status);
    if (found == CMainFolderCheck::eOutside)
        return true;
    // Only a regular file whose mtime, in whole seconds, equals the announced date counts as
    // stored; a directory at the path, or a date one second off, leads to receiving again.
    if (found == CMainFolderCheck::ePresent && S_ISREG(status.st_mode) &&
        CSyncDate(static_cast<long>(status.st_mtime)) == file.m_LastModDate)
        return false;
    const fs::path tmp = GetTmpPath(p);
    // lstat does not follow a symlink, so a link named like the temporary file gives no offset,
    // and offset keeps file.m_llLastReceivedByte.
    if (lstat(tmp.c_str(), &status) == 0 && S_ISREG(status.st_mode))
        offset = static_cast<std::uint64_t>(status.st_size);
    return true;
}

fs::path CResumeDownload::ProceedStartFileReceive(const fs::path& target, const CMediaFile& file,
                                                  CUploadTmpFile& out)
{
    const fs::path tmp = GetTmpPath(target);
    // Offset 0 starts over: OpenFresh truncates the file, and when it fails out stays closed while
    // the path is still returned.
    if (file.m_llLastReceivedByte == 0) {
        out.OpenFresh(tmp.string());
        return tmp;
    }
    // Only a size mismatch is thrown here; a 1003 from OpenForAppend returns the path with out
    // closed.
    if (out.OpenForAppend(tmp.string(), file.m_llLastReceivedByte) == UploadStatus::eResumeOffsetMismatch)
        throw CFileSurveyor::FSException(UploadStatus::eResumeOffsetMismatch);
    return tmp;
}

fs::path CResumeDownload::ProceedEndFileReceive(const fs::path& target, const fs::path& tmp,
                                                const CTransferMediaFileInfo& info, CUploadTmpFile& file,
                                                bool replaceStored)
{
    // discard closes the file, drops any carried hash and deletes the temporary file before
    // throwing, so a failed check leaves no partial file behind.
    const auto discard = [&](const std::string& line, int code) {
        file.Close();
        CUploadHash::Forget(tmp.string());
        CFileSurveyor::DeleteFile(tmp);
        CKRLog::LogData(line);
        throw CFileSurveyor::FSException(code);
    };
    // When no piece opened the file in this call, it is opened here, and its hash is either taken
    // over from the previous piece or computed by reading the whole file.
    if (!file.IsOpen() && file.OpenExisting(tmp.string()) != UploadStatus::eOK)
        discard("Can't calculate SHA for tmp file", UploadStatus::eFileSystemError);
    // The file is synced while its hash is finished; a file whose hash then differs is deleted.
    int result = file.StampAndSync(info.m_File.m_LastModDate.ToTimeT());
    // The sync result is held back until the hash is compared, so a checksum mismatch takes
    // precedence over a sync failure.
    std::string hash;
    if (!file.HexDigest(hash))
        discard("Can't calculate SHA for tmp file", UploadStatus::eFileSystemError);
    if (hash != info.m_Info.m_strHash)
        discard("SHA is different. Result SHA: " + hash, UploadStatus::eChecksumMismatch);
    // A close failure counts only when syncing succeeded; the first failure code wins.
    const int closed = file.Close();
    if (result == UploadStatus::eOK)
        result = closed;
    if (result != UploadStatus::eOK)
        throw CFileSurveyor::FSException(result);
    // The carried hash is dropped because the temporary file is complete and no piece follows.
    CUploadHash::Forget(tmp.string());
    return CFileSurveyor::CheckAndOrderFS(target, tmp, replaceStored);
}
