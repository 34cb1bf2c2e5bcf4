/*
 * Lists a folder through a duplicate of its descriptor, keeping each entry's name and the type the
 * folder gives, and fills in a missing type from the entry's own status.
 */
#include "media/store/FolderEntries.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool ReadFolderEntries(int folderFd, std::vector<CFolderEntry>& entries)
{
    // The stream owns a copy of the descriptor, so closing it leaves the caller's open.
    const int copy = fcntl(folderFd, F_DUPFD_CLOEXEC, 0);
    DIR* folder = copy < 0 ? nullptr : fdopendir(copy);
    if (!folder) {
        const int error = errno;
        if (copy >= 0)
            close(copy);
        errno = error;
        return false;
    }
    // The duplicate shares its offset with the caller's descriptor, so the stream starts again
    // from the first entry even when that descriptor was read before.
    rewinddir(folder);
    int error = 0;
    for (;;) {
        // Cleared so that a null from readdir tells the end of the folder (errno 0) from a
        // failure.
        errno = 0;
        const dirent* entry = readdir(folder);
        if (!entry) {
            error = errno;
            break;
        }
        const char* name = entry->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
            continue;
        entries.push_back({name, entry->d_type});
    }
    closedir(folder);
    errno = error;
    return error == 0;
}

unsigned char EntryType(int folderFd, const CFolderEntry& entry)
{
    if (entry.m_nType != DT_UNKNOWN)
        return entry.m_nType;
    struct stat status;
    if (fstatat(folderFd, entry.m_strName.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        return DT_UNKNOWN;
    return IFTODT(status.st_mode);
}
