/*
 * Walks a folder tree with opendir and readdir, handing each entry to a visitor with its path and
 * its path relative to a base. Options choose recursion, whether directory links are followed, and
 * whether links leading out of the main folder are skipped. Walk keeps the device and inode of
 * each folder on the current descent in m_OnPath, so a link back to an ancestor cannot loop. It
 * throws filesystem_error for folders it cannot stat, open or read. While the visitor runs,
 * m_nEntryFolder and m_pEntryName give the open folder and the entry's name.
 */
#include "media/FolderWalk.h"

#include <cerrno>
#include <dirent.h>
#include <memory>
#include <sys/stat.h>

#include <boost/filesystem/operations.hpp>

#include "media/FileSurveyor.h"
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
        // Backslash is escaped too, so a literal "\x" in a name cannot be mistaken for an escape;
        // for example, byte 0xE9 is written as "\xe9".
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
    if (type == DT_DIR)
        return {false, true};
    // Any other known type is neither a link nor a folder, and needs no status read.
    if (type != DT_LNK && type != DT_UNKNOWN)
        return {false, false};
    struct stat status;
    if (type == DT_UNKNOWN) {
        if (lstat(p.c_str(), &status) != 0)
            return {false, false};
        if (!S_ISLNK(status.st_mode))
            return {false, S_ISDIR(status.st_mode)};
    }
    // stat follows the link, so a dangling link is a link but not a folder.
    return {true, stat(p.c_str(), &status) == 0 && S_ISDIR(status.st_mode)};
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
    // Cleared first because a walk that threw leaves its folders on the list.
    m_OnPath.clear();
    if (!fs::exists(folder))
        return;
    // A start folder that is itself a link is accepted only when directory links are followed.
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
    struct stat status;
    if (stat(folder.c_str(), &status) != 0)
        throw fs::filesystem_error("stat", folder, boost::system::error_code(errno, boost::system::generic_category()));
    // Only ancestors on the current descent are kept, so a link back to an ancestor is refused,
    // but one folder reached by two separate links is walked twice.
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
    const std::unique_ptr<DIR, int (*)(DIR*)> directory(opendir(folder.c_str()), closedir);
    if (!directory)
        throw fs::filesystem_error("boost::filesystem::directory_iterator::construct", folder,
                                   boost::system::error_code(errno, boost::system::generic_category()));
    for (;;) {
        // errno is reset so a null readdir can be read both ways: end of folder leaves it 0, and
        // an error sets it.
        errno = 0;
        const dirent* entry = readdir(directory.get());
        if (!entry)
            break;
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        if (!IsUtf8(name)) {
            CKRLog::LogData("Skipped a name that is not UTF-8: " + folder.string() + "/" + PrintableName(name));
            continue;
        }
        const fs::path p = folder / name;
        const EntryKind kind = KindOf(p, entry->d_type);
        if (kind.m_bLink && LeadsOut(p))
            continue;
        // A link leading out is dropped above even when directory links are followed.
        if (kind.m_bDirectory && kind.m_bLink && !m_bFollowDirectoryLinks)
            continue;
        const fs::path relative = base / name;
        // With recursion a folder is walked into and not visited itself; without it, the visitor
        // gets the folder with the directory flag set.
        if (kind.m_bDirectory && m_bRecursive) {
            Walk(p, relative);
        } else {
            // Both values hold only during this call: the name is a local string, and the folder
            // is closed when Walk returns.
            m_nEntryFolder = dirfd(directory.get());
            m_pEntryName = name.c_str();
            m_Visit(p, relative, kind.m_bDirectory);
        }
    }
    if (errno != 0)
        throw fs::filesystem_error("boost::filesystem::directory_iterator::operator++", folder,
                                   boost::system::error_code(errno, boost::system::generic_category()));
    // Popped only on a normal return; a thrown error leaves entries, which Run clears.
    m_OnPath.pop_back();
}
