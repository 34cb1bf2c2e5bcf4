/*
 * Moves the main folder to a new absolute path and gives the byte counting and copying used for
 * that. SetMainFolderPath checks the target, counts the current tree and collects its folder
 * identities, and saves a move record. MoveMainFolderTree then makes and tests the target.
 * CopyCountedTree checks free space, copies, compares the copy with the count and syncs it. After
 * that the setting is saved, the folder in force is switched and the old tree is deleted. The
 * free-space source is reached through one atomic pointer that SetFreeSpace can replace; a null
 * pointer puts the file-system default back.
 */
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include <boost/filesystem/operations.hpp>

#include "media/store/FileSurveyor.h"
#include "media/move/FolderCopy.h"
#include "media/move/FolderDeletion.h"
#include "media/move/FolderIdentity.h"
#include "media/move/FreeSpace.h"
#include "media/move/MainFolderMoveRecord.h"
#include "media/MediaStatus.h"
#include "media/store/PathElements.h"
#include "media/devices/SettingsManager.h"
#include "media/store/StorageStatus.h"
#include "platform/Log.h"

namespace fs = boost::filesystem;

namespace {

// The default free-space source, which reads the space of the file system holding the path.
class CFileSystemSpace : public IFreeSpace {
public:
    bool Available(const fs::path& p, std::uint64_t& bytes) override
    {
        // A folder still to be made is on the file system of its nearest existing parent.
        boost::system::error_code ec;
        fs::path existing = p;
        // For example, for /mnt/disk/a/b where only /mnt/disk exists, the loop climbs to /mnt/disk
        // and reads that file system's space.
        while (existing.has_parent_path() && !fs::exists(existing, ec))
            existing = existing.parent_path();
        const fs::space_info info = fs::space(existing, ec);
        if (ec) {
            CKRLog::LogData("Can't read the free space of " + p.string() + ": " + ec.message());
            return false;
        }
        bytes = info.available;
        return true;
    }
};

CFileSystemSpace g_FileSystemSpace;
// The pointer is atomic, so a store in SetFreeSpace and a load in CopyCountedTree need no lock
// between them.
std::atomic<IFreeSpace*> g_pFreeSpace(&g_FileSystemSpace);

bool HasEntries(const fs::path& p)
{
    boost::system::error_code ec;
    // A missing or unreadable path counts as having no entries, so a target still to be made
    // passes this check.
    return fs::is_directory(p, ec) && !fs::is_empty(p, ec);
}

bool SyncFileSystem(const fs::path& p)
{
    // syncfs flushes the whole file system that holds p, not only the copied files, and
    // O_DIRECTORY requires p to be a folder.
    const int fd = open(p.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool synced = fd >= 0 && syncfs(fd) == 0;
    if (!synced)
        CKRLog::LogData("Can't sync the file system of " + p.string() + ": " + std::strerror(errno));
    if (fd >= 0)
        close(fd);
    return synced;
}

// The space check, the copy, its check against the count and the sync: a copy code.
int CopyCountedTree(const fs::path& from, const fs::path& to, const CFolderTotals& source)
{
    std::uint64_t available = 0;
    // The source's byte count is enough; for example, 10 bytes available against 10 needed passes.
    // A free space that can't be read also gives code 4.
    if (!g_pFreeSpace.load()->Available(to, available) || available < source.m_nBytes) {
        CKRLog::LogData("Main folder move: not enough free space for " + std::to_string(source.m_nBytes) + " bytes");
        return 4;
    }
    CFolderCopy copy(source);
    const int result = copy.Run(from, to);
    if (result != 0)
        return result;
    // The copy is compared with the count taken before the move, so a file added or removed in
    // between fails the move with code 5.
    if (!(copy.Copied() == source)) {
        CKRLog::LogData("Main folder move: the copy does not hold what the source holds: " +
                        std::to_string(copy.Copied().m_nFiles) + " files, " +
                        std::to_string(copy.Copied().m_nBytes) + " bytes");
        return 5;
    }
    return SyncFileSystem(to) ? 0 : 5;
}

// Turns a copy code into log text; 5 and any code not listed fall to the default.
const char* CopyFailure(int code)
{
    switch (code) {
    case 1:
        return "the main folder does not exist";
    case 2:
        return "the main folder is not a folder";
    case 3:
        return "the new folder can't be made";
    case 4:
        return "the new folder's file system has too little free space";
    default:
        return "an entry can't be copied or read";
    }
}

} // namespace

void CFileSurveyor::SetFreeSpace(IFreeSpace* space) { g_pFreeSpace.store(space ? space : &g_FileSystemSpace); }

// True when current's elements are a prefix of path's, equal paths included. For example, /a/b
// against /a/b/c is true, but against /a/bc it is false, because whole elements are compared.
bool CFileSurveyor::IsParentPath(fs::path current, fs::path path)
{
    const std::vector<std::string> currentElements = PathElements(current);
    const std::vector<std::string> pathElements = PathElements(path);
    if (pathElements.size() < currentElements.size())
        return false;
    for (size_t i = 0; i < currentElements.size(); ++i)
        if (pathElements[i] != currentElements[i])
            return false;
    return true;
}

// Adds to size rather than setting it, so the caller starts it at zero; on failure size is left as
// it was.
bool CFileSurveyor::GetDirectorySize(const fs::path& folder, std::uint64_t& size)
{
    CFolderTotals totals;
    if (!CFolderCopy::Count(folder, totals))
        return false;
    size += totals.m_nBytes;
    return true;
}

// The count only gives the copy's progress lines their totals.
int CFileSurveyor::CopyDirectory(const fs::path& from, const fs::path& to)
{
    CFolderTotals totals;
    CFolderCopy::Count(from, totals);
    return CFolderCopy(totals).Run(from, to);
}

int CFileSurveyor::MoveMainDirectory(const fs::path& from, const fs::path& to)
{
    CFolderTotals source;
    if (!CFolderCopy::Count(from, source))
        return 4;
    return CopyCountedTree(from, to, source);
}

// The checks run in this order: empty text, a path that is not absolute, the same folder (0,
// nothing done), a target with entries, a target inside the main folder, a deletion still running,
// a tree that can't be read whole, and links that reach into the tree.
int CFileSurveyor::SetMainFolderPath(const std::wstring& text)
{
    if (text.empty())
        return StorageStatus::eNotFound;
    const fs::path target = PathFromWide(text);
    if (target.empty() || !target.is_absolute()) {
        CKRLog::LogData("Main folder move refused: not an absolute path");
        return StorageStatus::eNotFound;
    }
    const fs::path current = GetMainFolder();
    if (IsSameFolder(current, target))
        return 0;
    if (HasEntries(target))
        return StorageStatus::eFolderNotEmpty;
    if (LiesInside(current, target))
        return StorageStatus::eRelocationInsideStorage;
    if (m_OldTreeDeletion.Running()) {
        CKRLog::LogData("Main folder move refused: the old folder of the last move is still being deleted");
        return StorageStatus::eBusy;
    }
    CFolderTotals source;
    CFolderIds folders;
    if (!CFolderCopy::Count(current, source, &folders)) {
        CKRLog::LogData("Main folder move failed: the main folder " + current.string() + " can't be read whole");
        return StorageStatus::eRelocationFailed;
    }
    // This is a second check beside the path comparison above, and it uses the folder identities
    // gathered while counting.
    if (ReachesInto(folders, target)) {
        CKRLog::LogData("Main folder move refused: " + target.string() + " leads into the main folder");
        return StorageStatus::eRelocationInsideStorage;
    }
    // Until the move ends, a start after a kill finds this and cleans up what was cut short.
    CMainFolderMoveRecord record;
    record.m_From = current;
    record.m_To = target;
    // Recovery empties a folder that existed before the move rather than removing it.
    record.m_bTargetExisted = IsDirectory(target);
    if (!record.Save())
        return MediaStatus::eSettingsNotSaved;
    const int result = MoveMainFolderTree(text, current, target, source);
    // The record goes whatever the result, so only a kill during the move leaves it for the next
    // start.
    CMainFolderMoveRecord::Remove();
    return result;
}

int CFileSurveyor::MoveMainFolderTree(const std::wstring& text, const fs::path& current, const fs::path& target,
                                      const CFolderTotals& source)
{
    if (!CreateDirectories(target))
        return StorageStatus::eNotFound;
    // The write test comes before the copy; the three errno values that mean read-only get their
    // own log wording.
    if (access(target.c_str(), W_OK) != 0) {
        const int error = errno;
        CKRLog::LogData("Main folder move failed: the new folder " + target.string() +
                        (error == EROFS || error == EACCES || error == EPERM ? " is read-only" : " can't be written") +
                        ": " + std::strerror(error));
        return StorageStatus::eRelocationFailed;
    }
    const int copied = CopyCountedTree(current, target, source);
    if (copied != 0) {
        CKRLog::LogData(std::string("Main folder move failed: ") + CopyFailure(copied) + "; the copy in " +
                        target.string() + " is removed");
        // The target folder goes too, even if it existed before.
        DeleteDirectory(target, true);
        return StorageStatus::eRelocationFailed;
    }
    // It is read before the save so that it can be written back if the save fails.
    const std::wstring previous = CSettingsManager::RetrieveMainFolderPath();
    const int saved = CSettingsManager::SaveMainFolderPath(text);
    if (saved != 0) {
        // Not in the file, so not in memory either: a later save must not write it.
        CSettingsManager::SaveMainFolderPath(previous);
        DeleteDirectory(target, true);
        return saved;
    }
    // The old tree is deleted only after the setting and the folder in force name the copy.
    // Because of that, a failed deletion is only logged and the move still returns 0.
    SetMainFolder(target);
    m_MainFolderStamp.Take(target);
    CKRLog::LogData("Main folder moved to " + target.string() + "; the old folder is deleted");
    if (DeleteFolderTree(current, nullptr) != TreeDeletion::eDone)
        CKRLog::LogData("Main folder move: the old folder could not be deleted whole: " + current.string());
    return 0;
}
