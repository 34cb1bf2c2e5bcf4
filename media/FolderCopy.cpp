/*
 * Counts and copies a folder tree with POSIX calls. Count walks the tree without following links
 * and totals regular files, their bytes and links. Run then copies through CopyTree and CopyEntry,
 * which dispatch by entry kind, write regular files in kCopyBlock pieces and set modes and times
 * after contents. Device and inode sets, one per Count call and one per CFolderCopy object, keep a
 * folder from being entered twice. m_Copied grows as data is written and feeds throttled progress
 * lines against the expected totals given to the constructor.
 */
#include "media/FolderCopy.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <boost/filesystem/operations.hpp>

#include "platform/Log.h"

namespace fs = boost::filesystem;

namespace {

const size_t kCopyBlock = 1 << 20;

long long NowMs()
{
    // The steady clock, so progress intervals are not disturbed by changes to the wall clock.
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void LogErrno(const std::string& what, const fs::path& p, int error)
{
    CKRLog::LogData(what + " " + p.string() + ": " + std::strerror(error) + " code: " + std::to_string(error));
}

bool Lstat(const fs::path& p, struct stat& status)
{
    if (lstat(p.c_str(), &status) == 0)
        return true;
    LogErrno("Can't read", p, errno);
    return false;
}

// The entries of a folder in the order it yields them; false when it cannot be read.
bool ListFolder(const fs::path& folder, std::vector<fs::path>& entries)
{
    boost::system::error_code ec;
    // The loop stops at the first error; entries read before it stay in the vector, but the
    // function still returns false.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        entries.push_back(it->path());
    if (ec)
        CKRLog::LogData("Can't read folder " + folder.string() + ": " + ec.message());
    return !ec;
}

bool StampTimes(const fs::path& p, const struct stat& source)
{
    // Access time, then modification time, the order utimensat takes; AT_SYMLINK_NOFOLLOW stamps a
    // link itself rather than its target.
    const struct timespec times[2] = {source.st_atim, source.st_mtim};
    if (utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0)
        return true;
    LogErrno("Can't set the times of", p, errno);
    return false;
}

bool WriteAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        // An interrupted write is retried; a zero-byte write counts as failure, so the loop cannot
        // spin.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        // Short writes advance the pointer: 1048576 bytes asked and 300000 written leaves 748576
        // for the next call.
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool CountTree(const fs::path& folder, CFolderTotals& totals,
               std::set<std::pair<unsigned long long, unsigned long long>>& entered)
{
    struct stat status;
    if (!Lstat(folder, status))
        return false;
    // A folder already counted, reached again, adds nothing and is not an error.
    if (!entered.insert({status.st_dev, status.st_ino}).second)
        return true;
    std::vector<fs::path> entries;
    if (!ListFolder(folder, entries))
        return false;
    for (const fs::path& entry : entries) {
        if (!Lstat(entry, status))
            return false;
        if (S_ISDIR(status.st_mode)) {
            if (!CountTree(entry, totals, entered))
                return false;
        } else if (S_ISREG(status.st_mode)) {
            ++totals.m_nFiles;
            totals.m_nBytes += static_cast<std::uint64_t>(status.st_size);
        } else if (S_ISLNK(status.st_mode)) {
            // A link counts as a file of no bytes, matching CopyEntry's count of copied links;
            // FIFOs, sockets and devices are not counted, just as none are copied.
            ++totals.m_nFiles;
        }
    }
    return true;
}

} // namespace

bool CFolderCopy::Count(const fs::path& folder, CFolderTotals& totals)
{
    std::set<std::pair<unsigned long long, unsigned long long>> entered;
    return CountTree(folder, totals, entered);
}

CFolderCopy::CFolderCopy(const CFolderTotals& expected) : m_Expected(expected), m_nLastLogMs(0) {}

int CFolderCopy::Run(const fs::path& from, const fs::path& to)
{
    struct stat status;
    if (lstat(from.c_str(), &status) != 0) {
        CKRLog::LogData("CopyDirectory: Source directory does not exist!");
        return 1;
    }
    if (!S_ISDIR(status.st_mode))
        return 2;
    CKRLog::LogData("Main folder move started: " + std::to_string(m_Expected.m_nFiles) + " files, " +
                    std::to_string(m_Expected.m_nBytes) + " bytes to copy from " + from.string() + " to " +
                    to.string());
    // The progress clock starts now, so the first progress line comes at least nProgressSeconds
    // after the start line.
    m_nLastLogMs = NowMs();
    const int result = CopyTree(from, to);
    CKRLog::LogData(std::string(result == 0 ? "Main folder copy done: " : "Main folder copy failed: ") +
                    std::to_string(m_Copied.m_nFiles) + " files, " + std::to_string(m_Copied.m_nBytes) +
                    " bytes copied");
    return result;
}

int CFolderCopy::CopyTree(const fs::path& from, const fs::path& to)
{
    struct stat status;
    if (!Lstat(from, status))
        return 5;
    // A folder met a second time, such as through a bind mount, is logged and treated as success
    // rather than copied again.
    if (!m_Entered.insert({status.st_dev, status.st_ino}).second) {
        CKRLog::LogData("Folder already copied, not entered again: " + from.string());
        return 0;
    }
    boost::system::error_code ec;
    // Missing parents are made too; an existing folder is accepted, as the is_directory check
    // confirms.
    fs::create_directories(to, ec);
    if (ec || !fs::is_directory(to, ec)) {
        CKRLog::LogData("Can't create destination directory");
        return 3;
    }
    std::vector<fs::path> entries;
    if (!ListFolder(from, entries))
        return 5;
    for (const fs::path& entry : entries) {
        const int result = CopyEntry(entry, to / entry.filename());
        if (result != 0)
            return result;
    }
    // The folder's own times last: creating its entries changed them.
    chmod(to.c_str(), status.st_mode & 07777);
    return StampTimes(to, status) ? 0 : 5;
}

int CFolderCopy::CopyEntry(const fs::path& from, const fs::path& to)
{
    struct stat status;
    if (!Lstat(from, status))
        return 5;
    if (S_ISDIR(status.st_mode))
        return CopyTree(from, to);
    if (S_ISREG(status.st_mode)) {
        if (!CopyRegularFile(from, to))
            return 5;
    } else if (S_ISLNK(status.st_mode)) {
        // The buffer is one longer than the recorded length: a result that fills it means the link
        // grew since lstat. Example: "a/b" has st_size 3, the buffer holds 4, readlink returns 3
        // and index 3 gets the terminator.
        std::vector<char> target(static_cast<size_t>(status.st_size) + 1);
        const ssize_t length = readlink(from.c_str(), target.data(), target.size());
        if (length < 0 || static_cast<size_t>(length) >= target.size()) {
            LogErrno("Can't read the link", from, length < 0 ? errno : ENAMETOOLONG);
            return 5;
        }
        target[static_cast<size_t>(length)] = '\0';
        if (symlink(target.data(), to.c_str()) != 0) {
            LogErrno("Can't create the link", to, errno);
            return 5;
        }
        if (!StampTimes(to, status))
            return 5;
        ++m_Copied.m_nFiles;
    } else {
        // Other kinds are skipped with success and are not added to m_Copied.
        CKRLog::LogData("Not a file or folder, not copied: " + from.string());
        return 0;
    }
    LogProgress();
    return 0;
}

bool CFolderCopy::CopyRegularFile(const fs::path& from, const fs::path& to)
{
    // O_NOFOLLOW makes a file that was swapped for a link since lstat fail to open, instead of
    // copying the link's target.
    const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (in < 0) {
        LogErrno("Can't open", from, errno);
        return false;
    }
    struct stat status;
    // Size and mode come from the open descriptor. O_EXCL refuses an existing destination, and
    // 0600 keeps the new file private until its real mode is set after the contents.
    const int out = fstat(in, &status) == 0 ? open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600) : -1;
    if (out < 0) {
        LogErrno("Can't create", to, errno);
        close(in);
        return false;
    }
    std::vector<char> buffer(kCopyBlock);
    bool ok = true;
    std::uint64_t copied = 0;
    for (;;) {
        const ssize_t n = read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 || (n > 0 && !WriteAll(out, buffer.data(), static_cast<size_t>(n)))) {
            LogErrno(n < 0 ? "Can't read" : "Can't write", n < 0 ? from : to, errno);
            ok = false;
            break;
        }
        // Zero bytes read is end of file.
        if (n == 0)
            break;
        copied += static_cast<std::uint64_t>(n);
        AddBytes(static_cast<std::uint64_t>(n));
    }
    // Compared with the size seen at open: 4096 bytes at fstat but 5000 read means the file grew,
    // and the copy fails.
    if (ok && copied != static_cast<std::uint64_t>(status.st_size)) {
        CKRLog::LogData("The file changed while it was copied: " + from.string());
        ok = false;
    }
    const struct timespec times[2] = {status.st_atim, status.st_mtim};
    // Mode and times go on last, because writing would change the modification time.
    if (ok && (fchmod(out, status.st_mode & 07777) != 0 || futimens(out, times) != 0)) {
        LogErrno("Can't set the mode or times of", to, errno);
        ok = false;
    }
    // close can report a deferred write error, so its failure fails the copy.
    if (close(out) != 0 && ok) {
        LogErrno("Can't write", to, errno);
        ok = false;
    }
    close(in);
    if (ok)
        ++m_Copied.m_nFiles;
    return ok;
}

void CFolderCopy::AddBytes(std::uint64_t bytes)
{
    m_Copied.m_nBytes += bytes;
    LogProgress();
}

void CFolderCopy::LogProgress()
{
    const long long now = NowMs();
    // Example: last line at 10000 ms and now 14999 ms gives 4999 < 5000, so nothing is logged; at
    // 15000 ms a line is written.
    if (now - m_nLastLogMs < nProgressSeconds * 1000LL)
        return;
    m_nLastLogMs = now;
    CKRLog::LogData("Main folder move: " + std::to_string(m_Copied.m_nFiles) + " of " +
                    std::to_string(m_Expected.m_nFiles) + " files, " + std::to_string(m_Copied.m_nBytes) + " of " +
                    std::to_string(m_Expected.m_nBytes) + " bytes copied");
}
