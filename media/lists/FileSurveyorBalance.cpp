/*
 * Builds balancing lists for a device's folder and deletes files that a device-priority list no
 * longer names. BalanceFileList branches on the device's priority. For a device, it copies the
 * needed list entries with their resume offsets and then calls RemoveNonExistant. For a computer,
 * it hashes every ordinary file of the Sync Folder through IterateFilesInFolder. RemoveNonExistant
 * walks the Sync Folder, collects the files missing from the list and deletes them in path order,
 * skipping any whose real location lies outside that folder. Filesystem errors become
 * StorageStatus::eFileSystemError.
 */
#include <algorithm>
#include <string>
#include <unordered_set>
#include <vector>

#include <boost/filesystem/operations.hpp>

#include "media/lists/BalancedHashing.h"
#include "media/store/FileSurveyor.h"
#include "media/store/FolderWalk.h"
#include "media/lists/MediaFileList.h"
#include "media/upload/ResumeDownload.h"
#include "media/store/StorageStatus.h"
#include "platform/Functions.h"
#include "platform/Log.h"

namespace fs = boost::filesystem;

namespace {

const char* const kSyncFolder = "Sync Folder";

bool IsOrdinaryFile(const fs::path& p) { return CFileSurveyor::IsOrdinaryFileName(p.filename().string()); }

// True when the folder that holds p is, with every link resolved, realFolder or below it.
bool LiesInside(const fs::path& p, const fs::path& realFolder)
{
    // canonical throws when the parent no longer exists; RemoveNonExistant catches that as
    // filesystem_error.
    const fs::path holder = fs::canonical(p.parent_path());
    auto inside = holder.begin();
    // Paths are compared element by element, not as text: with realFolder /d/Sync, a holder
    // /d/Sync/a passes, while /d/Syncs and /d do not.
    for (auto element = realFolder.begin(); element != realFolder.end(); ++element, ++inside) {
        if (inside == holder.end() || *inside != *element)
            return false;
    }
    return true;
}

// Equal for paths equal element by element.
std::string NormalKey(const fs::path& p) { return p.lexically_normal().generic_string(); }

} // namespace

void CFileSurveyor::IterateFilesInFolder(CBalancedFileList& out, const fs::path& folder, const fs::path& base,
                                         const CSyncDevice&)
{
    CBalancedHashing hashing(out);
    const auto visit = [&hashing](const fs::path& p, const fs::path& relative, bool) {
        if (IsOrdinaryFile(p))
            hashing.Add(p, relative);
    };
    // What lies behind a folder link belongs to someone else's folder.
    CFolderWalk walk(true, true, visit, false);
    try {
        walk.Run(folder, base);
    } catch (...) {
        // The files met before the failure are listed, as they would have been one by one.
        hashing.Finish();
        throw;
    }
    hashing.Finish();
}

void CFileSurveyor::IterateFiles(std::set<fs::path>& out, const fs::path& folder, const fs::path& base,
                                 bool recursive)
{
    const auto visit = [&out](const fs::path& p, const fs::path&, bool) {
        if (IsOrdinaryFile(p))
            out.insert(p);
    };
    // Ordinary files go into a set, so the result is sorted and holds each path once.
    CFolderWalk walk(recursive, true, visit, false);
    walk.Run(folder, base);
}

int CFileSurveyor::RemoveNonExistant(const CSyncDevice& device, const CMediaFileList& list)
{
    const fs::path folder = GetDeviceFolderPath(device.m_wstrName);
    // Having no folder for the device name is an error, not an empty folder.
    if (folder.empty())
        return StorageStatus::eFileSystemError;
    const fs::path syncFolder = folder / kSyncFolder;
    try {
        // With no Sync Folder there is nothing to delete.
        if (!fs::exists(syncFolder))
            return 0;
        if (!fs::is_directory(syncFolder)) {
            CKRLog::LogData("Path is not a directory");
            return StorageStatus::eFileSystemError;
        }
        // Hashed look-ups keep this linear in the number of files; only the files to delete
        // are put in order.
        std::unordered_set<std::string> wanted;
        wanted.reserve(list.m_mapFiles.size());
        for (const auto& entry : list.m_mapFiles)
            wanted.insert(NormalKey(syncFolder / entry.second.m_Path));
        std::vector<fs::path> unwanted;
        // What lies behind a folder link belongs to someone else's folder.
        CFolderWalk walk(true, true, [&](const fs::path& p, const fs::path&, bool) {
            if (IsOrdinaryFile(p) && wanted.count(NormalKey(p)) == 0)
                unwanted.push_back(p);
        }, false);
        walk.Run(syncFolder, fs::path());
        // Sorting makes the deletion order follow path order, and with it which files remain after
        // a failed deletion.
        std::sort(unwanted.begin(), unwanted.end());
        // Only the device folder is resolved here. A Sync Folder that is itself a link resolves
        // elsewhere inside LiesInside, so none of its files is deleted.
        const fs::path realSyncFolder = fs::canonical(folder) / kSyncFolder;
        for (const fs::path& p : unwanted) {
            if (!LiesInside(p, realSyncFolder)) {
                CKRLog::LogData("Not deleted, it lies outside the device's Sync Folder: " + p.string());
                continue;
            }
            const int result = DeleteFile(p);
            // The first failed deletion ends the pass with its code, and the later files stay.
            if (result != 0)
                return result;
        }
        return 0;
    } catch (const fs::filesystem_error& e) {
        CKRLog::LogData(std::string("RemoveNonExistant error!") + e.what());
        return StorageStatus::eFileSystemError;
    }
}

int CFileSurveyor::BalanceFileList(const CSyncDevice& device, const CBalanceInfo&, const CMediaFileList& list,
                                   CBalancedFileList& out)
{
    // Other priorities produce nothing and leave out untouched.
    if (device.m_SyncPriority != ePriorityDevice && device.m_SyncPriority != ePriorityComputer)
        return 0;
    const fs::path folder = GetDeviceFolderPath(device.m_wstrName);
    if (folder.empty())
        return StorageStatus::eFileSystemError;
    try {
        if (device.m_SyncPriority == ePriorityDevice) {
            if (!fs::exists(folder)) {
                // When there is no device folder yet, every list entry is needed.
                out = list;
                return 0;
            }
            if (fs::is_directory(folder)) {
                CResumeDownload resume(folder);
                // Only a needed entry is copied.
                for (const auto& entry : list.m_mapFiles) {
                    std::uint64_t offset = 0;
                    if (!resume.FileNeedsBackup(entry.second, offset))
                        continue;
                    CBalancedFile file(entry.second);
                    // The offset reported by FileNeedsBackup is kept as the entry's last received
                    // byte.
                    file.m_File.m_llLastReceivedByte = offset;
                    out.AddFileToList(file);
                }
            }
            // Its result becomes this method's result, so a deletion failure is reported even
            // though out is already filled.
            return RemoveNonExistant(device, list);
        }
        const fs::path syncFolder = folder / kSyncFolder;
        if (!fs::exists(syncFolder))
            return 0;
        if (!fs::is_directory(syncFolder)) {
            CKRLog::LogData("Path is not a directory");
            return StorageStatus::eFileSystemError;
        }
        // For computer priority, the list comes from the files present, not from the device's
        // list.
        IterateFilesInFolder(out, syncFolder, fs::path(), device);
        return 0;
    } catch (const fs::filesystem_error& e) {
        CKRLog::LogData(std::string("BalanceFileList error! Text:") + e.what());
        return StorageStatus::eFileSystemError;
    }
}
