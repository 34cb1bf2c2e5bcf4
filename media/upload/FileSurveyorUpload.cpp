/*
 * Receives an uploaded file from a device into a temporary file, piece by piece, and puts it in
 * the device's folder after its last piece. Each receive first claims the target path through
 * CUploadTarget, then makes the path; a stored file of another date is moved aside unless the
 * device's sync folder takes priority. The finished file is renamed into place, or to a free name,
 * the folder is synced, and the device's transfer date and hash are recorded. It also lists which
 * files still need receiving and from which offset.
 */
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include <boost/filesystem/operations.hpp>

#include "media/lists/FileHashes.h"
#include "media/store/FileSurveyor.h"
#include "media/lists/MediaFileList.h"
#include "media/upload/ResumeDownload.h"
#include "media/devices/SettingsManager.h"
#include "media/upload/UploadConnection.h"
#include "media/upload/UploadPiece.h"
#include "media/upload/UploadStatus.h"
#include "media/upload/UploadTarget.h"
#include "media/upload/UploadTmpFile.h"
#include "platform/Log.h"

namespace fs = boost::filesystem;

namespace {

// The one case in which a received file takes the place of the stored one.
bool ReplacesStored(const CSyncDevice& device, const CTransferMediaFileInfo& info)
{
    // Only a sync-folder file from a device with priority qualifies. Such a file overwrites the
    // stored one instead of the stored one being moved aside or renamed to a copy.
    return info.m_File.m_FileType == eFileTypeSyncFolder && device.m_SyncPriority == ePriorityDevice;
}

// Makes the renames in folder durable; a file system that cannot sync a folder is logged.
void SyncFolder(const fs::path& folder)
{
    // fsync on the directory makes the renames in it durable. A failure is only logged, since the
    // file is already in place.
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 || fsync(fd) != 0)
        CKRLog::LogData("Can't sync folder: " + folder.string() + " code: " + std::to_string(errno));
    if (fd >= 0)
        close(fd);
}

// The target of the upload, claimed by claim and then made by GetAbsolutePath: 0; 101 while
// another upload, on this connection or another, has it; 1003 when it cannot be made. Logged.
int ClaimTarget(CFileSurveyor& surveyor, const CSyncDevice& device, const CTransferMediaFileInfo& info,
                CUploadTarget& claim, fs::path& target)
{
    const fs::path planned = surveyor.GetDeviceFilePath(device.m_wstrName, info.m_File);
    // An empty planned path skips the claim and leaves target empty, which is reported below as a
    // file system error.
    if (!planned.empty() && !claim.Claim(planned)) {
        CKRLog::LogData("RecieveMediaFile. The file is being received by another upload: " + planned.string());
        return UploadStatus::eServerBusy;
    }
    // The path is made, possibly moving a stored file aside, only once the claim has succeeded.
    if (!planned.empty())
        target = surveyor.GetAbsolutePath(device, info);
    if (target.empty()) {
        CKRLog::LogData("RecieveMediaFile. Can't create file path");
        return UploadStatus::eFileSystemError;
    }
    return UploadStatus::eOK;
}

// Receives the piece into the temporary file and finishes the file after its last piece.
int ReceivePiece(CFileSurveyor& surveyor, const CTransferMediaFileInfo& info, const CSyncDevice& device,
                 CUploadPiece& piece)
{
    if (info.m_File.m_Path.empty()) {
        CKRLog::LogData("RecieveMediaFile. Empty path in FileInfo");
        return UploadStatus::eFileSystemError;
    }
    // claim is a local of this function, so it stays in scope through the write and the
    // EndFileReceive call below.
    CUploadTarget claim;
    fs::path target;
    const int claimed = ClaimTarget(surveyor, device, info, claim, target);
    if (claimed != UploadStatus::eOK)
        return claimed;
    if (!piece.Prepare()) {
        CKRLog::LogData("RecieveMediaFile. The packet size can't be received: " + std::to_string(piece.Size()));
        return UploadStatus::eFileSystemError;
    }
    // Only this piece's size is compared with the free space of the target's folder.
    if (piece.Size() > fs::space(target.parent_path()).available) {
        CKRLog::LogData("RecieveMediaFile. Not enough free space");
        return UploadStatus::eNotEnoughSpace;
    }

    CUploadTmpFile file;
    const fs::path tmp = CResumeDownload::ProceedStartFileReceive(target, info.m_File, file);
    if (!file.IsOpen()) {
        CKRLog::LogData("RecieveMediaFile. Can't create tmp file. Path: " + tmp.string());
        return UploadStatus::eFileSystemError;
    }

    int error = 0;
    int writeError = 0;
    if (piece.Size() != 0) {
        bool more = true;
        // Pulling goes on after a write error, so the whole piece is still read from the
        // connection; only the first write error is kept.
        while (more && error == 0) {
            int count = 0;
            more = piece.Pull(error, count);
            // A read error stops at once; RecieveMediaFile then drains what the device still
            // sends.
            if (error != 0)
                break;
            if (writeError == 0)
                writeError = file.Append(piece.Chunk(), static_cast<size_t>(count));
        }
    }
    if (writeError != 0)
        return writeError;
    // When the read failed or the hash is the string "0", the temporary file is closed with its
    // hash kept and not put in place. The read error is returned, or else the close's status.
    if (error != 0 || info.m_Info.m_strHash == "0") {
        file.KeepHash();
        const int closed = file.Close();
        return error != 0 ? error : closed;
    }
    // After the last piece, the file is put in place and recorded.
    surveyor.EndFileReceive(target, tmp, info, device, file);
    return UploadStatus::eOK;
}

} // namespace

fs::path CFileSurveyor::GetAbsolutePath(const CSyncDevice& device, const CTransferMediaFileInfo& info)
{
    const fs::path p = GetDeviceFilePath(device.m_wstrName, info.m_File);
    if (p.empty() || !CreateDirectories(p.parent_path()))
        return fs::path();
    boost::system::error_code ec;
    // symlink_status, so a symlink at the path is seen as one and refused below rather than
    // followed.
    const fs::file_status status = fs::symlink_status(p, ec);
    if (status.type() == fs::file_not_found)
        return p;
    if (!fs::is_regular_file(status)) {
        CKRLog::LogData("Storage path refused: not a file " + p.string());
        return fs::path();
    }
    const CSyncDate stored = GetLastModDate(p);
    // A stored file whose date cannot be read refuses the path.
    if (stored.m_Time.is_special())
        return fs::path();
    // A stored file of another date is moved aside unless the received file replaces it. One of
    // the same date stays, and the final rename in CheckAndOrderFS deals with it.
    if (stored != info.m_File.m_LastModDate && !ReplacesStored(device, info) && MoveAside(p, stored, nullptr) != 0)
        return fs::path();
    return p;
}

int CFileSurveyor::RecieveMediaFile(const CTransferMediaFileInfo& info, IUploadConnection& connection)
{
    const CSyncDevice device = connection.GetUploadDevice();
    CUploadPiece piece(connection, info.m_Info.m_llSize);
    int result;
    try {
        result = ReceivePiece(*this, info, device, piece);
    } catch (const FSException& e) {
        result = e.m_nCode;
    } catch (const fs::filesystem_error& e) {
        CKRLog::LogData(e.what());
        result = UploadStatus::eFileSystemError;
    }
    // What the device sent is read to its end, so that the next message is found; a piece
    // too large for the disk ends the connection instead.
    if (result != UploadStatus::eOK && result != UploadStatus::eNotEnoughSpace)
        piece.Drain();
    // eNotEnoughSpace is returned undrained, as the comment above gives.
    return result;
}

int CFileSurveyor::EndFileReceive(const CTransferMediaFileInfo& info, const CSyncDevice& device)
{
    try {
        CUploadTarget claim;
        fs::path target;
        const int claimed = ClaimTarget(*this, device, info, claim, target);
        if (claimed != UploadStatus::eOK)
            return claimed;
        CUploadTmpFile file;
        // Finishes a receive without a new piece, from the temporary file at the path GetTmpPath
        // gives for the target.
        EndFileReceive(target, CResumeDownload::GetTmpPath(target), info, device, file);
        return UploadStatus::eOK;
    } catch (const FSException& e) {
        return e.m_nCode;
    } catch (const fs::filesystem_error& e) {
        CKRLog::LogData(e.what());
        return UploadStatus::eFileSystemError;
    }
}

void CFileSurveyor::EndFileReceive(const fs::path& target, const fs::path& tmp, const CTransferMediaFileInfo& info,
                                   const CSyncDevice& device, CUploadTmpFile& file)
{
    const fs::path placed =
        CResumeDownload::ProceedEndFileReceive(target, tmp, info, file, ReplacesStored(device, info));
    CSettingsManager::SaveLastTransferDateForDevice(device.m_strMac, CSyncDate::GetThisMoment());
    // The hash list is updated only when the file landed at its target; a file placed under
    // another free name is not recorded.
    if (placed == target)
        CFileHashes::ReplaceFile(device.m_strMac, GetFilePathInDeviceFolder(info.m_File), info.m_Info.m_strHash);
}

fs::path CFileSurveyor::CheckAndOrderFS(const fs::path& target, const fs::path& tmp, bool replaceStored)
{
    fs::path placed = target;
    if (replaceStored) {
        // One rename replaces the stored file at the target in a single step.
        if (std::rename(tmp.c_str(), target.c_str()) != 0) {
            const int code = StatusFromErrno(errno);
            CKRLog::LogData("Can't remove previous version of file");
            throw FSException(code);
        }
    } else if (RenameIfFree(tmp, target) != 0) {
        // Nothing at the target, the usual case, took the one rename above; what is there is
        // moved to a copy name first.
        boost::system::error_code ec;
        // symlink_status, so a dangling symlink at the target also counts as something to move
        // away.
        if (fs::exists(fs::symlink_status(target, ec))) {
            fs::path copy = target;
            // The occupant goes to the target's name with strCopySuffix added to its stem;
            // MoveToFreeName may choose another free name from there.
            AppendStem(copy, strCopySuffix);
            if (MoveToFreeName(target, copy, nullptr) != 0)
                throw FSException(UploadStatus::eFileSystemError);
        }
        // The received file then goes to the target or, if something appeared there meanwhile, to
        // a free name reported in placed.
        if (MoveToFreeName(tmp, target, &placed) != 0)
            throw FSException(UploadStatus::eFileSystemError);
        if (placed != target)
            CKRLog::LogData("A file appeared at the target meanwhile; received file placed as " + placed.string());
    }
    SyncFolder(target.parent_path());
    return placed;
}

int CFileSurveyor::CheckFileListPresence(const CSyncDevice& device, const CMediaFileList& list, CMediaFileList& out)
{
    const fs::path folder = GetDeviceFolderPath(device.m_wstrName);
    if (folder.empty())
        return UploadStatus::eFileSystemError;
    try {
        // No device folder yet: every listed file is returned unchanged.
        if (!fs::exists(folder)) {
            out = list;
            return UploadStatus::eOK;
        }
        if (!fs::is_directory(folder)) {
            CKRLog::LogData("Path is not a directory");
            return UploadStatus::eFileSystemError;
        }
        CResumeDownload resume(folder);
        // Only a needed entry is copied.
        for (const auto& entry : list.m_mapFiles) {
            std::uint64_t offset = 0;
            // A file that needs receiving gets the offset FileNeedsBackup gives as its last
            // received byte, for the device to resume from.
            if (!resume.FileNeedsBackup(entry.second, offset))
                continue;
            CMediaFile file = entry.second;
            file.m_llLastReceivedByte = offset;
            out.AddFileToList(entry.first, file);
        }
        return UploadStatus::eOK;
    } catch (const fs::filesystem_error& e) {
        CKRLog::LogData(std::string("File list check error!") + e.what());
        return UploadStatus::eFileSystemError;
    }
}
