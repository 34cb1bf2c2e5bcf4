#include "media/MainFolderCheck.h"

#include <cerrno>

#include "media/FileSurveyor.h"

namespace fs = boost::filesystem;

bool CMainFolderCheck::FolderStays(const fs::path& folder)
{
    const auto known = m_Folders.find(folder.string());
    if (known != m_Folders.end())
        return known->second;
    const bool stays = CFileSurveyor::Instance().StaysInMainFolder(folder);
    m_Folders.emplace(folder.string(), stays);
    return stays;
}

CMainFolderCheck::Result CMainFolderCheck::Check(const fs::path& p, struct stat& status)
{
    const fs::path name = p.filename();
    const bool plainName = !name.empty() && name != "." && name != ".." && p.has_parent_path();
    // Below a folder that stays, only p itself can be a link that leads out.
    if (plainName && !FolderStays(p.parent_path()))
        return eOutside;
    if (lstat(p.c_str(), &status) != 0) {
        if (errno != ENOENT && errno != ENOTDIR)
            return eOutside;
        return plainName || CFileSurveyor::Instance().StaysInMainFolder(p) ? eAbsent : eOutside;
    }
    if ((!plainName || S_ISLNK(status.st_mode)) && !CFileSurveyor::Instance().StaysInMainFolder(p))
        return eOutside;
    return ePresent;
}
