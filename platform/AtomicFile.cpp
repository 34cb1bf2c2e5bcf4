/*
 * Replaces a file by writing a private temporary copy beside it and renaming that copy over the
 * target. On any failure before the rename, the temporary is removed and the errno is returned.
 */
#include "platform/AtomicFile.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string FolderOf(const std::string& path)
{
    // Folder of the path: "a/b" gives "a", "/x" gives "/", and "x" gives ".".
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

} // namespace

int ReplaceFileAtomically(const std::string& path, const std::string& bytes)
{
    // The temporary sits in the target's own folder, so the rename stays within one file system.
    std::string temp = path + ".XXXXXX";
    const int fd = mkostemp(&temp[0], O_CLOEXEC);
    if (fd < 0)
        return errno;
    int error = 0;
    if (fchmod(fd, S_IRUSR | S_IWUSR) != 0)
        error = errno;
    // Loops over short writes and retries after a signal; a write of 0 bytes is reported as EIO.
    for (size_t done = 0; !error && done < bytes.size();) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            error = n < 0 ? errno : EIO;
        else
            done += static_cast<size_t>(n);
    }
    // The data reaches the disk before the name points at it, so a crash cannot leave the target
    // holding a partial file.
    if (!error && fsync(fd) != 0)
        error = errno;
    // A close error counts only when no earlier step failed, so the first cause is the one
    // returned.
    if (close(fd) != 0 && !error)
        error = errno;
    if (!error && rename(temp.c_str(), path.c_str()) != 0)
        error = errno;
    if (error) {
        unlink(temp.c_str());
        return error;
    }
    // Make the rename itself durable; the new content is in place whatever this answers.
    const int folder = open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        fsync(folder);
        close(folder);
    }
    return 0;
}
