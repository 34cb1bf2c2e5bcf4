/*
 * Decides whether a path stays in the main folder. It caches the answer per parent folder and
 * keeps one descriptor open on the last parent, so checking many names in one folder costs one
 * fstatat each.
 */
#include "media/MainFolderCheck.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "media/FileSurveyor.h"

namespace fs = boost::filesystem;

bool CMainFolderCheck::FolderStays(const fs::path& folder)
{
    // Cached by the folder's text, so the same folder reached by another spelling is checked
    // again.
    const auto known = m_Folders.find(folder.string());
    if (known != m_Folders.end())
        return known->second;
    const bool stays = CFileSurveyor::Instance().StaysInMainFolder(folder);
    m_Folders.emplace(folder.string(), stays);
    return stays;
}

CMainFolderCheck::~CMainFolderCheck()
{
    if (m_nOpenFolder >= 0)
        close(m_nOpenFolder);
}

int CMainFolderCheck::StatusOf(const fs::path& p, const std::string& folder, struct stat& status)
{
    if (folder != m_strOpenFolder) {
        if (m_nOpenFolder >= 0)
            close(m_nOpenFolder);
        m_nOpenFolder = open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        m_strOpenFolder = folder;
    }
    // A folder that cannot be opened leaves the answer, and its error, to the whole path.
    if (m_nOpenFolder < 0)
        return lstat(p.c_str(), &status);
    return fstatat(m_nOpenFolder, p.filename().c_str(), &status, AT_SYMLINK_NOFOLLOW);
}

CMainFolderCheck::Result CMainFolderCheck::Check(const fs::path& p, struct stat& status)
{
    const fs::path name = p.filename();
    const bool plainName = !name.empty() && name != "." && name != ".." && p.has_parent_path();
    // Below a folder that stays, only p itself can be a link that leads out.
    const fs::path folder = plainName ? p.parent_path() : fs::path();
    if (plainName && !FolderStays(folder))
        return eOutside;
    const int read = plainName ? StatusOf(p, folder.string(), status) : lstat(p.c_str(), &status);
    if (read != 0) {
        // Other errors, such as permission denied, are treated as leading out.
        if (errno != ENOENT && errno != ENOTDIR)
            return eOutside;
        // A missing name under a folder that stays is absent; a missing path of another shape is
        // absent only if it would stay.
        return plainName || CFileSurveyor::Instance().StaysInMainFolder(p) ? eAbsent : eOutside;
    }
    // A plain file or folder below a parent that stays needs no further check; only links and
    // other path shapes go to the full test.
    if ((!plainName || S_ISLNK(status.st_mode)) && !CFileSurveyor::Instance().StaysInMainFolder(p))
        return eOutside;
    return ePresent;
}
