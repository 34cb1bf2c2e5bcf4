/*
 * Deletes a folder tree without following links inside it, with an optional stop flag checked
 * between entries. DeleteFolderTree trims the given path and, when it is a link to a folder,
 * deletes the tree behind the link and then the link. RemoveTree empties one folder through its
 * descriptor, recurses into its subfolders after closing that descriptor, and removes the folder
 * last. Entries that vanish meanwhile count as deleted.
 */
#include "media/FolderDeletion.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <boost/filesystem/operations.hpp>

#include "media/FolderEntries.h"
#include "platform/Log.h"

namespace fs = boost::filesystem;

namespace {

TreeDeletion Failed(const std::string& what, const fs::path& p, int error)
{
    CKRLog::LogData(what + " " + p.string() + ": " + std::strerror(error) + " code: " + std::to_string(error));
    return TreeDeletion::eFailed;
}

// A relaxed load is enough, because only the flag's own value is read, between entries.
bool Stopped(const std::atomic<bool>* stop) { return stop && stop->load(std::memory_order_relaxed); }

// The folder's other entries go first, while it is open; then its folders, one at a time.
TreeDeletion RemoveTree(const fs::path& folder, const std::atomic<bool>* stop)
{
    // O_NOFOLLOW refuses a subfolder that was swapped for a link rather than following it.
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT ? TreeDeletion::eDone : Failed("Can't open the folder", folder, errno);
    std::vector<CFolderEntry> entries;
    if (!ReadFolderEntries(fd, entries)) {
        const TreeDeletion result = Failed("Can't read the folder", folder, errno);
        close(fd);
        return result;
    }
    std::vector<std::string> folders;
    for (const CFolderEntry& entry : entries) {
        if (Stopped(stop)) {
            close(fd);
            return TreeDeletion::eStopped;
        }
        if (EntryType(fd, entry) == DT_DIR) {
            // Subfolders wait until this descriptor is closed, so only one folder is open at a
            // time whatever the depth.
            folders.push_back(entry.m_strName);
            continue;
        }
        if (unlinkat(fd, entry.m_strName.c_str(), 0) != 0 && errno != ENOENT) {
            // EISDIR means the entry is a folder after all, even though its type said otherwise,
            // so it joins the folders list.
            if (errno == EISDIR) {
                folders.push_back(entry.m_strName);
                continue;
            }
            const int error = errno;
            const TreeDeletion result = Failed("Can't delete", folder / entry.m_strName, error);
            close(fd);
            return result;
        }
    }
    close(fd);
    for (const std::string& name : folders) {
        const TreeDeletion result = RemoveTree(folder / name, stop);
        if (result != TreeDeletion::eDone)
            return result;
    }
    if (Stopped(stop))
        return TreeDeletion::eStopped;
    // A folder that is already gone at this point counts as removed.
    if (rmdir(folder.c_str()) != 0 && errno != ENOENT)
        return Failed("Can't delete the folder", folder, errno);
    return TreeDeletion::eDone;
}

} // namespace

TreeDeletion DeleteFolderTree(const fs::path& given, const std::atomic<bool>* stop)
{
    // A trailing separator would make a link to a folder look like the folder itself.
    std::string text = given.string();
    // Example: "/data/link/" becomes "/data/link", so lstat sees the link and not the folder
    // behind it; "/" is left as it is.
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    const fs::path folder(text);
    struct stat status;
    if (lstat(folder.c_str(), &status) != 0)
        return errno == ENOENT ? TreeDeletion::eDone : Failed("Can't read", folder, errno);
    if (S_ISLNK(status.st_mode)) {
        boost::system::error_code ec;
        const fs::path behind = fs::canonical(folder, ec);
        // A dangling link, or one to a non-folder, has nothing behind it deleted; the link itself
        // still is.
        if (!ec && fs::is_directory(behind, ec)) {
            const TreeDeletion result = RemoveTree(behind, stop);
            if (result != TreeDeletion::eDone)
                return result;
        }
        if (unlink(folder.c_str()) != 0 && errno != ENOENT)
            return Failed("Can't delete the link", folder, errno);
        return TreeDeletion::eDone;
    }
    // A plain file at the path is left in place and is still reported done.
    return S_ISDIR(status.st_mode) ? RemoveTree(folder, stop) : TreeDeletion::eDone;
}
