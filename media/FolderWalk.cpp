#include "media/FolderWalk.h"

#include <cerrno>
#include <sys/stat.h>

#include <boost/filesystem/operations.hpp>

#include "media/FileSurveyor.h"

namespace fs = boost::filesystem;

CFolderWalk::CFolderWalk(bool recursive, bool insideMainFolder, Visit visit)
    : m_bRecursive(recursive), m_bInsideMainFolder(insideMainFolder), m_Visit(std::move(visit))
{
}

void CFolderWalk::Run(const fs::path& folder, const fs::path& base)
{
    m_OnPath.clear();
    if (!fs::exists(folder))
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
    for (fs::directory_iterator it(folder), end; it != end; ++it) {
        const fs::path& p = it->path();
        if (fs::is_symlink(it->symlink_status()) && LeadsOut(p))
            continue;
        const bool directory = fs::is_directory(it->status());
        const fs::path relative = base / p.filename();
        if (directory && m_bRecursive)
            Walk(p, relative);
        else
            m_Visit(p, relative, directory);
    }
    m_OnPath.pop_back();
}
