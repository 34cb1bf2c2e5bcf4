/*
 * Lists the files for one task path. Add lstats the path and lists a regular file directly. For a
 * folder, Add opens it, records its identity as the CPendingRoot shared by every file below it,
 * and hands it to Walk. Walk recurses into subfolders with openat relative to the parent
 * descriptor. It stats each entry without following links and stores each file's device and inode
 * for CPendingFile::Open to compare later. m_nFiles and m_Entered carry over between Add calls, so
 * the file limit and the entered-once rule hold across the whole task.
 */
#include "server/PendingTaskWalk.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <exception>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "media/store/FolderEntries.h"
#include "platform/Functions.h"
#include "platform/Log.h"
#include "server/PendingTaskFile.h"

namespace {

// With O_NOFOLLOW, a folder that was swapped for a link between its stat and its open fails to
// open instead of being followed.
const int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

std::string Shown(const std::string& path) { return EscapedForLog(path, path.size()); }

std::string Joined(const std::string& folder, const std::string& name)
{
    // Joining "/" with "a" gives "/a", not "//a".
    return folder == "/" ? "/" + name : folder + "/" + name;
}

// Entry types that are passed over without a look at their status.
bool NeverOffered(unsigned char type)
{
    // DT_REG, DT_DIR and DT_UNKNOWN fall through to the fstatat check, so only the status decides
    // what is listed or entered.
    return type == DT_LNK || type == DT_FIFO || type == DT_SOCK || type == DT_CHR || type == DT_BLK;
}

// Closes the descriptor when it goes.
struct ClosedAtEnd {
    int fd;
    // The destructor covers every return from Walk, including refusals and stops from deeper
    // levels.
    ~ClosedAtEnd() { close(fd); }
};

} // namespace

CPendingTaskWalk::CPendingTaskWalk(std::size_t maxFiles, std::function<bool()> stop)
    : m_nMaxFiles(maxFiles), m_Stop(std::move(stop))
{
}

// Always eRefused; the problem text is kept for Problem().
CPendingTaskWalk::Outcome CPendingTaskWalk::Refuse(const std::string& problem)
{
    m_strProblem = problem;
    return Outcome::eRefused;
}

CPendingTaskWalk::Outcome CPendingTaskWalk::Add(const std::wstring& path, std::deque<PendingPath>& files,
                                                std::uint64_t& size, bool& isFolder)
{
    isFolder = false;
    std::string narrow;
    try {
        narrow = utf16_to_utf8(path);
    } catch (const std::exception&) {
        return Refuse("A task path is not valid text");
    }
    struct stat status;
    // lstat does not follow the path's own last element, so a task path that is a link is refused
    // below.
    if (lstat(narrow.c_str(), &status) != 0)
        return Refuse("Can't read " + Shown(narrow) + ": " + std::strerror(errno));
    if (S_ISLNK(status.st_mode))
        return Refuse(Shown(narrow) + " is a symbolic link");
    if (S_ISREG(status.st_mode)) {
        // The count is raised before the comparison: with maxFiles 3, the fourth file makes
        // m_nFiles 4 and refuses. The count spans every Add of the task.
        if (++m_nFiles > m_nMaxFiles)
            return Refuse("The task holds more than " + std::to_string(m_nMaxFiles) + " files");
        files.emplace_back(path);
        files.back().m_nDevice = status.st_dev;
        files.back().m_nInode = status.st_ino;
        // Sizes are summed as they were at listing time.
        size += static_cast<std::uint64_t>(status.st_size);
        return Outcome::eListed;
    }
    if (!S_ISDIR(status.st_mode))
        return Refuse(Shown(narrow) + " is neither a regular file nor a folder");
    isFolder = true;
    // The fstat on the opened descriptor replaces the lstat status, so the root identity is that
    // of the folder actually opened.
    const int folderFd = open(narrow.c_str(), kFolderFlags);
    if (folderFd < 0 || fstat(folderFd, &status) != 0) {
        // errno is saved before close can change it.
        const std::string cause = std::strerror(errno);
        if (folderFd >= 0)
            close(folderFd);
        return Refuse("Can't open the folder " + Shown(narrow) + ": " + cause);
    }
    const auto root = std::make_shared<const CPendingRoot>(
        CPendingRoot{narrow, static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)});
    // Files below take their shown names from the wide task path and are later opened relative to
    // narrow.
    return Walk(folderFd, narrow, root, path, files, size);
}

// Takes folderFd over and closes it.
CPendingTaskWalk::Outcome CPendingTaskWalk::Walk(int folderFd, const std::string& folder,
                                                 const std::shared_ptr<const CPendingRoot>& root,
                                                 const std::wstring& wideRoot, std::deque<PendingPath>& files,
                                                 std::uint64_t& size)
{
    // Walk owns folderFd from here, whatever the outcome.
    const ClosedAtEnd closer{folderFd};
    struct stat status;
    if (fstat(folderFd, &status) != 0)
        return Refuse("Can't list the folder " + Shown(folder) + ": " + std::strerror(errno));
    // A folder already entered, whether named twice or reached again below another, counts as
    // listed and adds nothing.
    if (!m_Entered.emplace(status.st_dev, status.st_ino).second)
        return Outcome::eListed;
    // The folder is read whole before its entries are looked at.
    std::vector<CFolderEntry> entries;
    if (!ReadFolderEntries(folderFd, entries))
        return Refuse("Can't list the folder " + Shown(folder) + ": " + std::strerror(errno));
    for (const CFolderEntry& entry : entries) {
        // The stop check runs before each entry at every depth, so a stop ends the walk within one
        // entry.
        if (m_Stop())
            return Outcome::eStopped;
        if (NeverOffered(entry.m_nType))
            continue;
        // Paths are kept as UTF-16, so a name that is not UTF-8 cannot be carried and is skipped,
        // with a rate-limited log line.
        if (!IsUtf8(entry.m_strName)) {
            CKRLog::LogLimited("pending name not UTF-8", "Skipped a name that is not UTF-8 in the queued folder " +
                                                             Shown(folder) + ": " + Shown(entry.m_strName));
            continue;
        }
        const std::string path = Joined(folder, entry.m_strName);
        // AT_SYMLINK_NOFOLLOW means a link whose type was unknown shows up as a link here, is
        // neither regular nor a folder, and is passed over.
        if (fstatat(folderFd, entry.m_strName.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
            return Refuse("Can't read " + Shown(path) + ": " + std::strerror(errno));
        if (S_ISREG(status.st_mode)) {
            if (++m_nFiles > m_nMaxFiles)
                return Refuse("The task holds more than " + std::to_string(m_nMaxFiles) + " files");
            // The shown name is taken relative to the parent of the queued folder, as the
            // two-argument PendingPath constructor does.
            files.emplace_back(utf8_to_utf16(path), wideRoot);
            files.back().m_nDevice = status.st_dev;
            files.back().m_nInode = status.st_ino;
            files.back().m_pRoot = root;
            size += static_cast<std::uint64_t>(status.st_size);
        } else if (S_ISDIR(status.st_mode)) {
            const int childFd = openat(folderFd, entry.m_strName.c_str(), kFolderFlags);
            if (childFd < 0)
                return Refuse("Can't open the folder " + Shown(path) + ": " + std::strerror(errno));
            // The child walk takes over childFd, and root is passed down unchanged so every file
            // is later opened relative to the top queued folder. A refusal or stop at any depth
            // ends the whole walk.
            const Outcome outcome = Walk(childFd, path, root, wideRoot, files, size);
            if (outcome != Outcome::eListed)
                return outcome;
        }
    }
    return Outcome::eListed;
}
