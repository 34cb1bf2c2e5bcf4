/*
 * Opens a listed pending file read-only without following symbolic links, and keeps it only if the
 * opened descriptor is still a regular file with the device and inode recorded when it was listed.
 * A file found below a queued folder is opened in two steps. First the folder is reopened by path
 * and checked against the identity the walk recorded. Then each element below it is opened with
 * openat relative to the previous descriptor, so no link anywhere below the folder is followed. On
 * success the size and the modification and change times from that fstat are kept, so SameStateAs
 * can compare two opens of one file.
 */
#include "server/PendingFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "platform/Functions.h"

namespace {

// O_DIRECTORY makes an element that is not a folder fail with ENOTDIR, and O_NOFOLLOW makes a link
// fail with ELOOP; OpenInRoot turns these two errors into its problem texts.
const int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
// O_NONBLOCK keeps the open of a FIFO from waiting for a writer. O_NOCTTY keeps a terminal from
// becoming the controlling one. Open's fstat check then refuses anything that is not a regular
// file.
const int kFileFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

bool SameIdentity(const struct stat& status, std::uint64_t device, std::uint64_t inode)
{
    // Both sides are compared as 64-bit values, the width in which the listed identities are
    // stored.
    return static_cast<std::uint64_t>(status.st_dev) == device && static_cast<std::uint64_t>(status.st_ino) == inode;
}

// Opens relative below folderFd one element at a time, none of them followed when it is a
// link; folderFd is closed. -1 with errno set on failure.
int OpenBelow(int folderFd, const std::string& relative)
{
    std::size_t from = 0;
    for (;;) {
        // For example, relative "sub/b.jpg" first opens "sub" with the folder flags, then "b.jpg"
        // as the last element with the file flags.
        const std::size_t end = relative.find('/', from);
        const bool last = end == std::string::npos;
        const std::string element = relative.substr(from, last ? std::string::npos : end - from);
        const int next = openat(folderFd, element.c_str(), last ? kFileFlags : kFolderFlags);
        // close may change errno, so the openat error is saved here and restored after the close.
        const int error = errno;
        // The previous descriptor is closed whether or not this step worked, so at most one folder
        // descriptor is held at a time and none is left open on failure.
        close(folderFd);
        errno = error;
        if (next < 0 || last)
            return next;
        folderFd = next;
        from = end + 1;
    }
}

// The file below its queued folder, the folder checked to be the one walked.
int OpenInRoot(const CPendingRoot& root, const std::string& path, std::string& problem)
{
    // The folder is reopened by path and compared with the device and inode recorded by the walk.
    // A folder replaced since listing is refused before anything below it is opened.
    const int folderFd = open(root.m_strPath.c_str(), kFolderFlags);
    struct stat status;
    if (folderFd < 0 || fstat(folderFd, &status) != 0 || !SameIdentity(status, root.m_nDevice, root.m_nInode)) {
        problem = folderFd < 0 ? std::strerror(errno) : "Its queued folder is no longer the folder listed";
        if (folderFd >= 0)
            close(folderFd);
        return -1;
    }
    // For root "/data/Pics" and path "/data/Pics/sub/b.jpg", skip is 11 and leaves "sub/b.jpg";
    // for root "/" it is 1. The std::min keeps substr from throwing when the path is shorter.
    const std::size_t skip = root.m_strPath == "/" ? 1 : root.m_strPath.size() + 1;
    const int fd = OpenBelow(folderFd, path.substr(std::min(skip, path.size())));
    if (fd < 0)
        problem = errno == ELOOP     ? "It is a symbolic link"
                  : errno == ENOTDIR ? "A folder on its way is no longer a folder"
                                     : std::strerror(errno);
    return fd;
}

} // namespace

// Only the descriptor and size are reset in the source. Its times stay, but with fd -1 SameStateAs
// is false for it anyway.
CPendingFile::CPendingFile(CPendingFile&& other) noexcept
    : m_nFd(std::exchange(other.m_nFd, -1)), m_llSize(std::exchange(other.m_llSize, 0)), m_ModTime(other.m_ModTime),
      m_ChangeTime(other.m_ChangeTime)
{
}

CPendingFile& CPendingFile::operator=(CPendingFile&& other) noexcept
{
    // Without this guard, Close would shut the very descriptor about to be taken over.
    if (this != &other) {
        Close();
        m_nFd = std::exchange(other.m_nFd, -1);
        m_llSize = std::exchange(other.m_llSize, 0);
        m_ModTime = other.m_ModTime;
        m_ChangeTime = other.m_ChangeTime;
    }
    return *this;
}

bool CPendingFile::Open(const PendingPath& path, std::string& problem)
{
    // Closing first means a failed Open leaves the object closed rather than still holding the
    // previous file.
    Close();
    std::string narrow;
    try {
        narrow = utf16_to_utf8(path.m_wstrPath);
    } catch (const std::exception&) {
        problem = "Its path is not valid text";
        return false;
    }
    int fd = -1;
    // Files found in a queued folder go through the folder-relative walk. A file the task names
    // itself is opened by full path, where O_NOFOLLOW only guards its last element.
    if (path.m_pRoot) {
        fd = OpenInRoot(*path.m_pRoot, narrow, problem);
    } else {
        fd = open(narrow.c_str(), kFileFlags);
        if (fd < 0)
            problem = errno == ELOOP ? "It is a symbolic link" : std::strerror(errno);
    }
    if (fd < 0)
        return false;
    struct stat status;
    // A failed fstat, a non-regular file or a different device and inode all mean the file listed
    // earlier is no longer what the path names.
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || !SameIdentity(status, path.m_nDevice, path.m_nInode)) {
        problem = "It is no longer the file listed";
        close(fd);
        return false;
    }
    m_nFd = fd;
    // The size is the one seen at this open, not at listing, so the size and times describe the
    // same moment.
    m_llSize = static_cast<std::uint64_t>(status.st_size);
    m_ModTime = status.st_mtim;
    m_ChangeTime = status.st_ctim;
    return true;
}

bool CPendingFile::SameStateAs(const CPendingFile& other) const
{
    const auto same = [](const struct timespec& a, const struct timespec& b) {
        return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
    };
    // A closed object is never in the same state as anything, not even another closed one.
    return m_nFd >= 0 && other.m_nFd >= 0 && m_llSize == other.m_llSize && same(m_ModTime, other.m_ModTime) &&
           same(m_ChangeTime, other.m_ChangeTime);
}

void CPendingFile::ReadAhead() const
{
    // The advice is capped at the file size: a 1 MiB file asks for 1 MiB and a 10 MiB file for
    // nReadAheadBytes. Its result is ignored because it is only advice.
    if (m_nFd >= 0)
        posix_fadvise(m_nFd, 0, static_cast<off_t>(std::min(m_llSize, nReadAheadBytes)), POSIX_FADV_WILLNEED);
}

void CPendingFile::Close()
{
    if (m_nFd >= 0)
        close(m_nFd);
    // The size is reset even when nothing was open; the times are left as they were.
    m_nFd = -1;
    m_llSize = 0;
}
