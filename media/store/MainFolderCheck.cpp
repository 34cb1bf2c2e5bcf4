#include "media/store/MainFolderCheck.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "media/store/FileSurveyor.h"

namespace fs = boost::filesystem;

bool CMainFolderCheck::FolderStays(const std::string& folder)
{
    const auto known = m_Folders.find(folder);
    if (known != m_Folders.end())
        return known->second;
    const bool stays = CFileSurveyor::Instance().StaysInMainFolder(fs::path(folder));
    m_Folders.emplace(folder, stays);
    return stays;
}

CMainFolderCheck::~CMainFolderCheck()
{
    if (m_nOpenFolder >= 0)
        close(m_nOpenFolder);
}

namespace {

// The folder of p as parent_path() gives it, for a path whose last element is a name behind a
// single separator; false for any other path.
bool SplitPlainly(const std::string& text, std::string& folder)
{
    const size_t slash = text.rfind('/');
    if (slash == std::string::npos || slash == 0 || text[slash - 1] == '/' || slash + 1 == text.size())
        return false;
    const char* last = text.c_str() + slash + 1;
    if (std::strcmp(last, ".") == 0 || std::strcmp(last, "..") == 0)
        return false;
    folder.assign(text, 0, slash);
    return true;
}

} // namespace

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
    const size_t slash = p.string().rfind('/');
    return fstatat(m_nOpenFolder, p.c_str() + slash + 1, &status, AT_SYMLINK_NOFOLLOW);
}

CMainFolderCheck::Result CMainFolderCheck::Check(const fs::path& p, struct stat& status)
{
    std::string folder;
    bool plainName = SplitPlainly(p.string(), folder);
    if (!plainName) {
        const fs::path name = p.filename();
        plainName = !name.empty() && name != "." && name != ".." && p.has_parent_path();
        if (plainName)
            folder = p.parent_path().string();
    }
    // Below a folder that stays, only p itself can be a link that leads out.
    if (plainName && !FolderStays(folder))
        return eOutside;
    const int read = plainName ? StatusOf(p, folder, status) : lstat(p.c_str(), &status);
    if (read != 0) {
        if (errno != ENOENT && errno != ENOTDIR)
            return eOutside;
        return plainName || CFileSurveyor::Instance().StaysInMainFolder(p) ? eAbsent : eOutside;
    }
    if ((!plainName || S_ISLNK(status.st_mode)) && !CFileSurveyor::Instance().StaysInMainFolder(p))
        return eOutside;
    return ePresent;
}
