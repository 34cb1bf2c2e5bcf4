/*
 * Counts and copies a folder tree through descriptors of open folders, with every entry reached
 * through openat, fstatat and readlinkat relative to its folder. Folders are keyed by device and
 * inode, so none is counted or entered twice. CopyTree copies one folder's files and links through
 * CopyEntries, closes it, then goes into its subfolders and sets the folder's attributes last.
 * File bytes go through the kernel copy, or through read and write where the kernel refuses it.
 * Absolute links that point into the tree are rewritten to point into the copy. Copied totals
 * build up in m_Copied, and the log gets a progress line at most once per interval.
 */
#include "media/move/FolderCopy.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem/operations.hpp>

#include "media/store/FolderEntries.h"
#include "media/store/PathElements.h"
#include "platform/Log.h"

namespace fs = boost::filesystem;

namespace {

// What one kernel copy is asked for at most, so that progress is counted as it goes.
const size_t kKernelChunk = 64 << 20;
// The buffer size for the read-and-write copy, 1 MiB.
const size_t kCopyBlock = 1 << 20;

// The steady clock keeps a change of the wall clock from bringing progress lines early or holding
// them back.
long long NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void LogErrno(const std::string& what, const fs::path& p, int error)
{
    CKRLog::LogData(what + " " + p.string() + ": " + std::strerror(error) + " code: " + std::to_string(error));
}

// Device and inode name a folder whatever path leads to it, so two paths to one folder give the
// same key.
std::pair<unsigned long long, unsigned long long> IdOf(const struct stat& status)
{
    return {static_cast<unsigned long long>(status.st_dev), static_cast<unsigned long long>(status.st_ino)};
}

// The tree's own folder is opened through a link; every folder below it only as itself.
int OpenFolder(const fs::path& folder, bool isRoot, struct stat& status)
{
    // Below the root, O_NOFOLLOW makes a link that took a folder's place fail with an error
    // instead of being entered.
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (isRoot ? 0 : O_NOFOLLOW));
    if (fd < 0 || fstat(fd, &status) != 0) {
        LogErrno("Can't read", folder, errno);
        if (fd >= 0)
            close(fd);
        return -1;
    }
    return fd;
}

bool ReadEntries(int fd, const fs::path& folder, std::vector<CFolderEntry>& entries)
{
    if (ReadFolderEntries(fd, entries))
        return true;
    LogErrno("Can't read folder", folder, errno);
    return false;
}

// A write that returns 0 counts as a failure, so the loop can't spin without progress; EINTR is
// retried.
bool WriteAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// The kernel copy is not there for this pair of files, or not for this file system.
bool KernelCopyUnavailable(int error)
{
    // These errors switch CopyBytes to read and write for the rest of the file, and any other
    // error fails the file.
    return error == EXDEV || error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == EBADF;
}

bool CreateFolder(const fs::path& to, bool isRoot)
{
    boost::system::error_code ec;
    // The root gets any missing parents. Folders below are made 0700, so the copy stays private
    // until KeepFolderAttributes sets the real mode. A folder that exists already is accepted only
    // if it really is a folder.
    if (isRoot)
        fs::create_directories(to, ec);
    else if (mkdir(to.c_str(), 0700) != 0 && errno != EEXIST)
        ec.assign(errno, boost::system::generic_category());
    if (ec || !fs::is_directory(to, ec)) {
        CKRLog::LogData("Can't create destination directory");
        return false;
    }
    return true;
}

// Sets a copy's mode through setMode; where the set-user-ID and set-group-ID bits may not be
// set (a sandbox that forbids them), the copy keeps the rest of the mode and the log says so.
template <typename SetMode>
bool KeepMode(SetMode setMode, const fs::path& to, mode_t mode)
{
    // 07777 keeps the permission, set-ID and sticky bits and drops the file-type bits. For
    // example, 04755 refused with EPERM is retried as 0755.
    if (setMode(mode & 07777) == 0)
        return true;
    // Any other error, or EPERM for a mode without the set-ID bits, is a failure.
    if (errno != EPERM || (mode & (S_ISUID | S_ISGID)) == 0)
        return false;
    CKRLog::LogData("The set-user-ID and set-group-ID bits are not kept, as they may not be set: " + to.string());
    return setMode(mode & 01777) == 0;
}

// Creating a folder's entries changed its times, so its owner, mode and times come last.
bool KeepFolderAttributes(const fs::path& to, const struct stat& status)
{
    // Access time first, then modification time, as utimensat expects. The owner is set before the
    // mode because a change of owner clears the set-ID bits.
    const struct timespec times[2] = {status.st_atim, status.st_mtim};
    const auto setMode = [&to](mode_t mode) { return chmod(to.c_str(), mode); };
    if (chown(to.c_str(), status.st_uid, status.st_gid) == 0 && KeepMode(setMode, to, status.st_mode) &&
        utimensat(AT_FDCWD, to.c_str(), times, 0) == 0)
        return true;
    LogErrno("Can't set the owner, mode or times of", to, errno);
    return false;
}

// Files and links are counted from one read of the folder. The folder is closed before its
// subfolders are counted, so only one descriptor per level is open at a time, and the first
// failure ends the count.
bool CountTree(const fs::path& folder, bool isRoot, CFolderTotals& totals, CFolderIds& entered)
{
    struct stat status;
    const int fd = OpenFolder(folder, isRoot, status);
    if (fd < 0)
        return false;
    // A folder seen before is neither counted again nor an error, just as CopyTree skips it.
    if (!entered.insert(IdOf(status)).second) {
        close(fd);
        return true;
    }
    std::vector<CFolderEntry> entries;
    if (!ReadEntries(fd, folder, entries)) {
        close(fd);
        return false;
    }
    std::vector<std::string> folders;
    bool ok = true;
    for (const CFolderEntry& entry : entries) {
        const unsigned char type = EntryType(fd, entry);
        if (type == DT_DIR) {
            folders.push_back(entry.m_strName);
        } else if (type == DT_LNK) {
            ++totals.m_nFiles;
        } else if (type == DT_REG || type == DT_UNKNOWN) {
            // A type still unknown is read without following links and counted as a file with its
            // size.
            if (fstatat(fd, entry.m_strName.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
                LogErrno("Can't read", folder / entry.m_strName, errno);
                ok = false;
                break;
            }
            ++totals.m_nFiles;
            totals.m_nBytes += static_cast<std::uint64_t>(status.st_size);
        }
    }
    close(fd);
    for (size_t i = 0; ok && i < folders.size(); ++i)
        ok = CountTree(folder / folders[i], false, totals, entered);
    return ok;
}

} // namespace

bool CFolderCopy::Count(const fs::path& folder, CFolderTotals& totals, CFolderIds* folders)
{
    CFolderIds entered;
    // With no folder set given, a local one tracks the folders entered and is then thrown away.
    return CountTree(folder, true, totals, folders ? *folders : entered);
}

CFolderCopy::CFolderCopy(const CFolderTotals& expected) : m_Expected(expected), m_nLastLogMs(0) {}

int CFolderCopy::Run(const fs::path& from, const fs::path& to)
{
    struct stat status;
    // stat follows links, so a link to a folder is accepted as the source.
    if (stat(from.c_str(), &status) != 0) {
        CKRLog::LogData("CopyDirectory: Source directory does not exist!");
        return 1;
    }
    if (!S_ISDIR(status.st_mode)) {
        CKRLog::LogData("CopyDirectory: the source is not a folder: " + from.string());
        return 2;
    }
    // The lexical form and, where it differs, the resolved form are both kept. For example, with
    // /data/main a link to /disk/main, absolute links written either way are rewritten.
    m_FromRoots = {PathElements(from.lexically_normal())};
    boost::system::error_code ec;
    const fs::path resolved = fs::canonical(from, ec);
    if (!ec && PathElements(resolved) != m_FromRoots.front())
        m_FromRoots.push_back(PathElements(resolved));
    m_ToRoot.clear();
    for (const std::string& element : PathElements(to.lexically_normal()))
        m_ToRoot /= element;
    CKRLog::LogData("Main folder move started: " + std::to_string(m_Expected.m_nFiles) + " files, " +
                    std::to_string(m_Expected.m_nBytes) + " bytes to copy from " + from.string() + " to " +
                    to.string());
    // Timing starts here, so the first progress line comes at least one interval after the start
    // line.
    m_nLastLogMs = NowMs();
    const int result = CopyTree(from, to, true);
    CKRLog::LogData(std::string(result == 0 ? "Main folder copy done: " : "Main folder copy failed: ") +
                    std::to_string(m_Copied.m_nFiles) + " files, " + std::to_string(m_Copied.m_nBytes) +
                    " bytes copied");
    return result;
}

int CFolderCopy::CopyTree(const fs::path& from, const fs::path& to, bool isRoot)
{
    struct stat status;
    const int fromFd = OpenFolder(from, isRoot, status);
    if (fromFd < 0)
        return 5;
    // A folder entered before returns success, and nothing is made at this second place.
    if (!m_Entered.insert(IdOf(status)).second) {
        close(fromFd);
        CKRLog::LogData("Folder already copied, not entered again: " + from.string());
        return 0;
    }
    // The destination's descriptor anchors the openat, symlinkat and fchownat calls for its
    // entries.
    const int toFd = CreateFolder(to, isRoot) ? open(to.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
    if (toFd < 0) {
        close(fromFd);
        return 3;
    }
    // The folders below are copied once this one is closed, so that a deep tree holds two
    // descriptors, not two per level.
    std::vector<std::string> folders;
    int result = CopyEntries(fromFd, toFd, from, to, folders);
    close(fromFd);
    close(toFd);
    for (size_t i = 0; result == 0 && i < folders.size(); ++i)
        result = CopyTree(from / folders[i], to / folders[i], false);
    // Attributes come after the subfolders, because making entries changes a folder's times.
    if (result == 0 && !KeepFolderAttributes(to, status))
        result = 5;
    return result;
}

int CFolderCopy::CopyEntries(int fromFd, int toFd, const fs::path& from, const fs::path& to,
                             std::vector<std::string>& folders)
{
    std::vector<CFolderEntry> entries;
    if (!ReadEntries(fromFd, from, entries))
        return 5;
    for (const CFolderEntry& entry : entries) {
        // Folders are only collected and skipped kinds are only logged; neither produces a
        // progress line.
        switch (EntryType(fromFd, entry)) {
        case DT_DIR:
            folders.push_back(entry.m_strName);
            continue;
        case DT_REG:
            if (!CopyRegularFile(fromFd, toFd, entry.m_strName, from, to))
                return 5;
            break;
        case DT_LNK:
            if (!CopyLink(fromFd, toFd, entry.m_strName, from, to))
                return 5;
            break;
        case DT_UNKNOWN:
            // A type that still can't be told counts as a read failure.
            LogErrno("Can't read", from / entry.m_strName, errno);
            return 5;
        default:
            CKRLog::LogData("Not a file or folder, not copied: " + (from / entry.m_strName).string());
            continue;
        }
        LogProgress();
    }
    return 0;
}

bool CFolderCopy::CopyRegularFile(int fromFd, int toFd, const std::string& name, const fs::path& from,
                                  const fs::path& to)
{
    // Not blocking, should a FIFO have taken the file's place since the folder was read.
    const int in = openat(fromFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat status;
    if (in < 0 || fstat(in, &status) != 0) {
        LogErrno("Can't open", from / name, errno);
        if (in >= 0)
            close(in);
        return false;
    }
    // The type is checked on the opened descriptor, so an entry swapped since the listing is
    // refused. O_EXCL never overwrites a file at the destination, and 0600 keeps the file private
    // until its real mode is set.
    const int out = S_ISREG(status.st_mode)
                        ? openat(toFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600)
                        : -1;
    if (out < 0) {
        if (S_ISREG(status.st_mode))
            LogErrno("Can't create", to / name, errno);
        else
            CKRLog::LogData("The file changed while it was copied: " + (from / name).string());
        close(in);
        return false;
    }
    std::uint64_t copied = 0;
    // The size comes from when the file was opened; for example, st_size 100 with 120 bytes copied
    // means the file grew, and it fails.
    bool ok = CopyBytes(in, out, from, to, name, static_cast<std::uint64_t>(status.st_size), copied);
    if (ok && copied != static_cast<std::uint64_t>(status.st_size)) {
        CKRLog::LogData("The file changed while it was copied: " + (from / name).string());
        ok = false;
    }
    // The owner first: a change of owner clears the set-user-ID and set-group-ID bits.
    const struct timespec times[2] = {status.st_atim, status.st_mtim};
    // fchmod works on the descriptor just written, not on a name that could have changed.
    const auto setMode = [out](mode_t mode) { return fchmod(out, mode); };
    if (ok && (fchown(out, status.st_uid, status.st_gid) != 0 || !KeepMode(setMode, to / name, status.st_mode) ||
               futimens(out, times) != 0)) {
        LogErrno("Can't set the owner, mode or times of", to / name, errno);
        ok = false;
    }
    // The disk starts writing the file now rather than at the sync after the whole copy.
    if (ok)
        sync_file_range(out, 0, 0, SYNC_FILE_RANGE_WRITE);
    // Close can report write errors the kernel had held back.
    if (close(out) != 0 && ok) {
        LogErrno("Can't write", to / name, errno);
        ok = false;
    }
    close(in);
    if (ok)
        ++m_Copied.m_nFiles;
    return ok;
}

bool CFolderCopy::CopyBytes(int in, int out, const fs::path& from, const fs::path& to, const std::string& name,
                            std::uint64_t size, std::uint64_t& copied)
{
    // Both methods advance the shared file offsets (the offset arguments are null), so falling
    // back to read and write resumes where the kernel copy stopped. Once off, the kernel copy
    // stays off for this file.
    bool kernel = true;
    for (;;) {
        ssize_t n;
        if (kernel) {
            // The chunk size makes each call return after at most 64 MiB, so the byte count and
            // progress move during large files.
            n = copy_file_range(in, nullptr, out, nullptr, kKernelChunk, 0);
            // Some file systems answer "nothing more" where a read would still find bytes.
            if ((n < 0 && KernelCopyUnavailable(errno)) || (n == 0 && copied < size)) {
                kernel = false;
                continue;
            }
        } else {
            m_Buffer.resize(kCopyBlock);
            n = read(in, m_Buffer.data(), m_Buffer.size());
            if (n > 0 && !WriteAll(out, m_Buffer.data(), static_cast<size_t>(n))) {
                LogErrno("Can't write", to / name, errno);
                return false;
            }
        }
        // An interrupted call is retried with the same method.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            LogErrno(kernel ? "Can't copy" : "Can't read", from / name, errno);
            return false;
        }
        // With the kernel copy, 0 reaches here only once copied has reached size.
        if (n == 0)
            return true;
        copied += static_cast<std::uint64_t>(n);
        AddBytes(static_cast<std::uint64_t>(n));
    }
}

bool CFolderCopy::CopyLink(int fromFd, int toFd, const std::string& name, const fs::path& from, const fs::path& to)
{
    struct stat status;
    char target[PATH_MAX];
    // The status gives the owner and times. readlinkat doesn't end the text with a null, and a
    // result that fills the buffer may be cut off, so it is refused.
    const ssize_t length = fstatat(fromFd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0
                               ? readlinkat(fromFd, name.c_str(), target, sizeof(target))
                               : -1;
    if (length < 0 || static_cast<size_t>(length) >= sizeof(target)) {
        LogErrno("Can't read the link", from / name, length < 0 ? errno : ENAMETOOLONG);
        return false;
    }
    const std::string text = LinkText(std::string(target, static_cast<size_t>(length)));
    if (symlinkat(text.c_str(), toFd, name.c_str()) != 0) {
        LogErrno("Can't create the link", to / name, errno);
        return false;
    }
    const struct timespec times[2] = {status.st_atim, status.st_mtim};
    // AT_SYMLINK_NOFOLLOW sets the owner and times of the link itself, not of what it points to; a
    // link's mode is not set.
    if (fchownat(toFd, name.c_str(), status.st_uid, status.st_gid, AT_SYMLINK_NOFOLLOW) != 0 ||
        utimensat(toFd, name.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
        LogErrno("Can't set the owner or times of", to / name, errno);
        return false;
    }
    ++m_Copied.m_nFiles;
    return true;
}

// Relative text is kept. For example, with root /data/main and m_ToRoot /new, the link
// /data/main/a/b becomes /new/a/b, and /data/mainx is not matched because whole elements are
// compared.
std::string CFolderCopy::LinkText(const std::string& text) const
{
    if (text.empty() || text[0] != '/')
        return text;
    const std::vector<std::string> target = PathElements(fs::path(text).lexically_normal());
    for (const std::vector<std::string>& root : m_FromRoots) {
        if (target.size() < root.size() || !std::equal(root.begin(), root.end(), target.begin()))
            continue;
        fs::path moved = m_ToRoot;
        for (size_t i = root.size(); i < target.size(); ++i)
            moved /= target[i];
        return moved.string();
    }
    return text;
}

void CFolderCopy::AddBytes(std::uint64_t bytes)
{
    m_Copied.m_nBytes += bytes;
    LogProgress();
}

void CFolderCopy::LogProgress()
{
    const long long now = NowMs();
    // For example, with the last line at 10000 ms, 14999 is skipped and 15000 logs.
    if (now - m_nLastLogMs < nProgressSeconds * 1000LL)
        return;
    m_nLastLogMs = now;
    CKRLog::LogData("Main folder move: " + std::to_string(m_Copied.m_nFiles) + " of " +
                    std::to_string(m_Expected.m_nFiles) + " files, " + std::to_string(m_Copied.m_nBytes) + " of " +
                    std::to_string(m_Expected.m_nBytes) + " bytes copied");
}
