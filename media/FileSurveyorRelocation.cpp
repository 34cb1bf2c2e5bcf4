/*
 * Moves the main media folder to a new absolute path. SetMainFolderPath refuses empty, relative,
 * non-empty or nested targets. MoveMainDirectory then counts the old tree, checks free space
 * through the replaceable g_pFreeSpace, copies with CFolderCopy and recounts the copy before the
 * setting is saved and the old folder deleted. Paths are compared both by device and inode and by
 * resolved path elements, so links and bind mounts are caught. Each failure after the target is
 * made deletes the target, and the old folder is removed only once the new path is saved and set
 * in memory.
 */
#include <atomic>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <boost/filesystem/operations.hpp>

#include "media/FileSurveyor.h"
#include "media/FolderCopy.h"
#include "media/FreeSpace.h"
#include "media/MediaStatus.h"
#include "media/PathElements.h"
#include "media/SettingsManager.h"
#include "media/StorageStatus.h"
#include "platform/Log.h"

namespace fs = boost::filesystem;

namespace {

class CFileSystemSpace : public IFreeSpace {
public:
    bool Available(const fs::path& p, std::uint64_t& bytes) override
    {
        // A folder still to be made is on the file system of its nearest existing parent.
        boost::system::error_code ec;
        // Example: for "/mnt/new/media" where only "/mnt" exists, the loop climbs to "/mnt" and
        // reports that file system's space.
        fs::path existing = p;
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
// Atomic so SetFreeSpace can swap the source while a move reads it; the default object lives for
// the whole program.
std::atomic<IFreeSpace*> g_pFreeSpace(&g_FileSystemSpace);

// The path with its links resolved and "." and ".." removed, as far as it exists.
fs::path Resolved(const fs::path& p)
{
    boost::system::error_code ec;
    const fs::path resolved = fs::weakly_canonical(p, ec);
    // Where resolving fails, only the lexical form is compared, so a link in the path is then not
    // seen through.
    return ec ? p.lexically_normal() : resolved;
}

bool SameEntry(const fs::path& a, const fs::path& b)
{
    struct stat first;
    struct stat second;
    // Same device and inode means one entry reached by two paths; a path that cannot be read never
    // matches.
    return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

bool IsSameFolder(const fs::path& current, const fs::path& target)
{
    // Either test is enough: identity catches links and mounts, and element equality catches a
    // target that does not exist yet.
    return SameEntry(current, target) || PathElements(Resolved(current)) == PathElements(Resolved(target));
}

// Also through a bind mount or a link that no path text shows: some folder on the way up from
// the target is the current folder itself.
bool LiesInside(const fs::path& current, const fs::path& target)
{
    // Example: current "/data/main" and target "/data/main/new" give the current elements as a
    // prefix of the target's, so the target is inside.
    if (CFileSurveyor::IsParentPath(Resolved(current), Resolved(target)))
        return true;
    // The climb stops at the root or an empty path, comparing each ancestor's device and inode
    // with the current folder.
    for (fs::path up = Resolved(target); !up.empty() && up != up.root_path(); up = up.parent_path())
        if (SameEntry(current, up))
            return true;
    return false;
}

bool HasEntries(const fs::path& p)
{
    boost::system::error_code ec;
    // A missing or unreadable path, or a plain file, counts as having no entries.
    return fs::is_directory(p, ec) && !fs::is_empty(p, ec);
}

void SyncFileSystem(const fs::path& p)
{
    const int fd = open(p.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Flushes the whole file system holding p; a failure is logged but does not fail the move.
    if (fd < 0 || syncfs(fd) != 0)
        CKRLog::LogData("Can't sync the file system of " + p.string());
    if (fd >= 0)
        close(fd);
}

} // namespace

void CFileSurveyor::SetFreeSpace(IFreeSpace* space) { g_pFreeSpace.store(space ? space : &g_FileSystemSpace); }

bool CFileSurveyor::IsParentPath(fs::path current, fs::path path)
{
    const std::vector<std::string> currentElements = PathElements(current);
    const std::vector<std::string> pathElements = PathElements(path);
    // A shorter path can never lie inside; equal element lists count as inside.
    if (pathElements.size() < currentElements.size())
        return false;
    for (size_t i = 0; i < currentElements.size(); ++i)
        if (pathElements[i] != currentElements[i])
            return false;
    return true;
}

bool CFileSurveyor::GetDirectorySize(const fs::path& folder, std::uint64_t& size)
{
    CFolderTotals totals;
    if (!CFolderCopy::Count(folder, totals))
        return false;
    // Adds to size rather than setting it, so a caller can total several folders.
    size += totals.m_nBytes;
    return true;
}

int CFileSurveyor::CopyDirectory(const fs::path& from, const fs::path& to)
{
    CFolderTotals totals;
    // The count only gives the copy's progress lines their totals.
    CFolderCopy::Count(from, totals);
    return CFolderCopy(totals).Run(from, to);
}

int CFileSurveyor::MoveMainDirectory(const fs::path& from, const fs::path& to)
{
    CFolderTotals source;
    // 4 covers both a source that cannot be counted and a shortfall of space; codes from the copy
    // itself pass through unchanged.
    if (!CFolderCopy::Count(from, source))
        return 4;
    std::uint64_t available = 0;
    if (!g_pFreeSpace.load()->Available(to, available) || available < source.m_nBytes) {
        CKRLog::LogData("Main folder move: not enough free space for " + std::to_string(source.m_nBytes) + " bytes");
        return 4;
    }
    CFolderCopy copy(source);
    const int result = copy.Run(from, to);
    if (result != 0)
        return result;
    CFolderTotals copied;
    // The copy is recounted from disk, so a file that changed or vanished during the copy shows as
    // a mismatch and yields 5.
    if (!CFolderCopy::Count(to, copied) || copied.m_nFiles != source.m_nFiles || copied.m_nBytes != source.m_nBytes) {
        CKRLog::LogData("Main folder move: the copy does not hold what the source holds: " +
                        std::to_string(copied.m_nFiles) + " files, " + std::to_string(copied.m_nBytes) + " bytes");
        return 5;
    }
    SyncFileSystem(to);
    return 0;
}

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
    // Moving to the same folder, even by another path or a link, is a no-op that succeeds.
    if (IsSameFolder(current, target))
        return 0;
    // Checked before anything is created, so a folder that already has content is never written
    // into or removed by the rollback.
    if (HasEntries(target))
        return StorageStatus::eFolderNotEmpty;
    // A target inside the current folder would be copied into the very tree being copied.
    if (LiesInside(current, target))
        return StorageStatus::eRelocationInsideStorage;
    if (!CreateDirectories(target))
        return StorageStatus::eNotFound;

    if (MoveMainDirectory(current, target) != 0) {
        DeleteDirectory(target, true);
        return StorageStatus::eRelocationFailed;
    }
    // Read before saving, so a failed save can put the old value back.
    const std::wstring previous = CSettingsManager::RetrieveMainFolderPath();
    const int saved = CSettingsManager::SaveMainFolderPath(text);
    if (saved != 0) {
        // Not in the file, so not in memory either: a later save must not write it.
        CSettingsManager::SaveMainFolderPath(previous);
        DeleteDirectory(target, true);
        return saved;
    }
    // The old folder is deleted only after the new one is copied, verified and saved, so each
    // earlier failure leaves it whole.
    SetMainFolder(target);
    CKRLog::LogData("Main folder moved to " + target.string() + "; the old folder is deleted");
    // A failed deletion is only logged: the move has already taken effect.
    if (DeleteDirectory(current, true) != 0)
        CKRLog::LogData("Main folder move: the old folder could not be deleted whole: " + current.string());
    return 0;
}
