/*
 * Walks a folder tree depth first, reading each folder whole through one open descriptor, dropping
 * names that are not UTF-8 and calling the visit function for each entry it does not descend into.
 * Walk pushes each folder's device and inode on m_OnPath while inside it, so a link back to an
 * ancestor is not entered twice. Just before each visit it stores the folder descriptor, entry
 * name, type and any read-ahead status, which EntryDateAndSize and EntryIsRegularFile use only
 * during that visit. With ReadStatusesAhead, StatusesOf reads a folder's non-directory statuses
 * first, on several threads in a large folder.
 */
#include "media/store/FolderWalk.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

#include <boost/filesystem/operations.hpp>

#include "media/store/FileSurveyor.h"
#include "media/store/FolderEntries.h"
#include "platform/Functions.h"
#include "platform/Log.h"

namespace fs = boost::filesystem;

namespace {

// The name with every byte outside printable ASCII written as \xNN.
std::string PrintableName(const std::string& name)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (const char c : name) {
        const unsigned char byte = static_cast<unsigned char>(c);
        // The backslash is escaped too, so the output reads back without doubt: the byte 0xE9
        // becomes \xe9 and a backslash becomes \x5c.
        if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
            out += c;
        } else {
            out += "\\x";
            out += digits[byte >> 4];
            out += digits[byte & 0xF];
        }
    }
    return out;
}

struct EntryKind {
    bool m_bLink;
    bool m_bDirectory; // also a link to a directory
};

// The directory's own entry type where it gives one, so an ordinary entry costs no status
// read; a link (or an unknown type) is looked at.
EntryKind KindOf(const fs::path& p, unsigned char type)
{
    // DT_DIR is a real directory, never a link; any other known type but a link needs no status
    // read.
    if (type == DT_DIR)
        return {false, true};
    if (type != DT_LNK && type != DT_UNKNOWN)
        return {false, false};
    struct stat status;
    if (type == DT_UNKNOWN) {
        if (lstat(p.c_str(), &status) != 0)
            return {false, false};
        if (!S_ISLNK(status.st_mode))
            return {false, S_ISDIR(status.st_mode)};
    }
    // For a link, stat follows it: a link to a directory counts as a directory, and a broken link
    // as neither.
    return {true, stat(p.c_str(), &status) == 0 && S_ISDIR(status.st_mode)};
}

// Closes the descriptor when it goes.
struct ClosedAtEnd {
    int fd;
    ~ClosedAtEnd() { close(fd); }
};

// Entries one thread reads the statuses of, in a large folder.
const std::size_t kEntriesPerThread = 4096;
const std::size_t kMostThreads = 4;

// Fills out[from, to) in place; each thread has a range of its own, so no lock is needed.
// Directories are skipped and keep the default status, neither read nor failed; stat follows
// links.
void ReadStatuses(int folderFd, const std::vector<CFolderEntry>& entries, std::vector<CFolderWalk::EntryStatus>& out,
                  std::size_t from, std::size_t to)
{
    for (std::size_t i = from; i < to; ++i) {
        if (entries[i].m_nType == DT_DIR)
            continue;
        struct stat status;
        if (fstatat(folderFd, entries[i].m_strName.c_str(), &status, 0) != 0) {
            out[i].m_nError = errno;
            continue;
        }
        out[i].m_bRead = true;
        out[i].m_bRegular = S_ISREG(status.st_mode);
        out[i].m_llModTime = static_cast<long long>(status.st_mtime);
        out[i].m_llSize = static_cast<std::uint64_t>(status.st_size);
    }
}

std::vector<CFolderWalk::EntryStatus> StatusesOf(int folderFd, const std::vector<CFolderEntry>& entries)
{
    std::vector<CFolderWalk::EntryStatus> statuses(entries.size());
    // One thread per 4096 entries, at least one and at most four: 10000 entries give 2 threads
    // with shares of 5000, 3000 entries give 1, 20000 give 4 of 5000.
    const std::size_t threads = std::max<std::size_t>(1, std::min(kMostThreads, entries.size() / kEntriesPerThread));
    const std::size_t share = (entries.size() + threads - 1) / threads;
    std::vector<std::thread> helpers;
    // This thread takes the first share itself, so helpers start at the second.
    std::size_t from = share;
    // A thread that cannot be started leaves its share to this one.
    try {
        for (; from < entries.size(); from += share)
            helpers.emplace_back(ReadStatuses, folderFd, std::cref(entries), std::ref(statuses), from,
                                 std::min(entries.size(), from + share));
    } catch (const std::system_error&) {
    }
    ReadStatuses(folderFd, entries, statuses, 0, std::min(entries.size(), share));
    for (std::thread& helper : helpers)
        helper.join();
    // After a failed start, from is the first share left without a thread and is read here; when
    // every helper started, from is past the end and this range is empty.
    ReadStatuses(folderFd, entries, statuses, std::min(entries.size(), from), entries.size());
    return statuses;
}

} // namespace

CFolderWalk::CFolderWalk(bool recursive, bool insideMainFolder, Visit visit, bool followDirectoryLinks)
    : m_bRecursive(recursive),
      m_bInsideMainFolder(insideMainFolder),
      m_bFollowDirectoryLinks(followDirectoryLinks),
      m_Visit(std::move(visit))
{
}

void CFolderWalk::Run(const fs::path& folder, const fs::path& base)
{
    // Walk throws without popping m_OnPath, so an earlier run that threw could have left folders
    // on it.
    m_OnPath.clear();
    if (!fs::exists(folder))
        return;
    if (!m_bFollowDirectoryLinks && fs::is_symlink(fs::symlink_status(folder)))
        return;
    if (m_bInsideMainFolder && !CFileSurveyor::Instance().StaysInMainFolder(folder))
        return;
    Walk(folder, base);
}

bool CFolderWalk::LeadsOut(const fs::path& p) const
{
    return m_bInsideMainFolder && !CFileSurveyor::Instance().StaysInMainFolder(p);
}

// Records the folder as being on the way down; false when it already is.
bool CFolderWalk::Enter(const fs::path& folder)
{
    // stat follows links, so a link to an ancestor gives the ancestor's device and inode and is
    // caught below.
    struct stat status;
    if (stat(folder.c_str(), &status) != 0)
        throw fs::filesystem_error("stat", folder, boost::system::error_code(errno, boost::system::generic_category()));
    for (const DirectoryId& id : m_OnPath)
        if (id.m_nDevice == status.st_dev && id.m_nInode == status.st_ino)
            return false;
    m_OnPath.push_back({static_cast<unsigned long long>(status.st_dev), static_cast<unsigned long long>(status.st_ino)});
    return true;
}

void CFolderWalk::Walk(const fs::path& folder, const fs::path& base)
{
    if (!Enter(folder))
        return;
    const int folderFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0)
        throw fs::filesystem_error("boost::filesystem::directory_iterator::construct", folder,
                                   boost::system::error_code(errno, boost::system::generic_category()));
    const ClosedAtEnd closer{folderFd};
    // The folder is read whole before its first visit.
    std::vector<CFolderEntry> listed;
    if (!ReadFolderEntries(folderFd, listed))
        throw fs::filesystem_error("boost::filesystem::directory_iterator::operator++", folder,
                                   boost::system::error_code(errno, boost::system::generic_category()));
    std::vector<CFolderEntry> entries;
    entries.reserve(listed.size());
    // Names are dropped before statuses are read, so statuses[i] matches entries[i].
    for (CFolderEntry& entry : listed) {
        if (IsUtf8(entry.m_strName))
            entries.push_back(std::move(entry));
        else
            CKRLog::LogData("Skipped a name that is not UTF-8: " + folder.string() + "/" +
                            PrintableName(entry.m_strName));
    }
    const std::vector<EntryStatus> statuses =
        m_bStatusesAhead ? StatusesOf(folderFd, entries) : std::vector<EntryStatus>();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::string& name = entries[i].m_strName;
        const fs::path p = folder / name;
        const EntryKind kind = KindOf(p, entries[i].m_nType);
        if (kind.m_bLink && LeadsOut(p))
            continue;
        // A link to a directory is passed over entirely when links are not followed, even without
        // recursion.
        if (kind.m_bDirectory && kind.m_bLink && !m_bFollowDirectoryLinks)
            continue;
        const fs::path relative = base / name;
        // A directory descended into is not visited itself; without recursion it is visited with
        // the flag true.
        if (kind.m_bDirectory && m_bRecursive) {
            Walk(p, relative);
        } else {
            // m_pEntryName points into entries, which lives until this Walk returns, so the
            // accessors hold only within the visit.
            m_nEntryFolder = folderFd;
            m_pEntryName = name.c_str();
            m_nEntryType = entries[i].m_nType;
            m_nFolderEntries = entries.size();
            m_pEntryStatus = statuses.empty() ? nullptr : &statuses[i];
            m_Visit(p, relative, kind.m_bDirectory);
        }
    }
    // Reached only on a normal return; a throw leaves the folder on m_OnPath until the next Run
    // clears it.
    m_OnPath.pop_back();
}

// A recorded error comes first; an entry skipped ahead (a directory) or a walk without read-ahead
// falls through to a status read now, relative to the open folder.
int CFolderWalk::EntryDateAndSize(long long& modTime, std::uint64_t& size) const
{
    if (m_pEntryStatus && m_pEntryStatus->m_nError != 0)
        return m_pEntryStatus->m_nError;
    if (m_pEntryStatus && m_pEntryStatus->m_bRead) {
        modTime = m_pEntryStatus->m_llModTime;
        size = m_pEntryStatus->m_llSize;
        return 0;
    }
    struct stat status;
    if (fstatat(m_nEntryFolder, m_pEntryName, &status, 0) != 0)
        return errno;
    modTime = static_cast<long long>(status.st_mtime);
    size = static_cast<std::uint64_t>(status.st_size);
    return 0;
}

bool CFolderWalk::EntryIsRegularFile() const
{
    // A known type other than a link answers directly; a read-ahead failure leaves m_bRegular
    // false, so the answer is false.
    if (m_nEntryType != DT_LNK && m_nEntryType != DT_UNKNOWN)
        return m_nEntryType == DT_REG;
    if (m_pEntryStatus && (m_pEntryStatus->m_bRead || m_pEntryStatus->m_nError != 0))
        return m_pEntryStatus->m_bRegular;
    struct stat status;
    return fstatat(m_nEntryFolder, m_pEntryName, &status, 0) == 0 && S_ISREG(status.st_mode);
}
