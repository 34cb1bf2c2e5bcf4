/*
 * Decides whether folder paths name the same folder or one holds the other, first by device and
 * inode from stat and then by the elements of their resolved paths. Resolved feeds every path
 * comparison and falls back to a lexical normalisation when weakly_canonical fails. SameEntry
 * catches links and bind mounts that path text cannot show. LiesInside and ReachesInto both walk
 * up the resolved target: the first compares each ancestor with one folder, the second looks each
 * one up in a set of device and inode pairs.
 */
#include "media/move/FolderIdentity.h"

#include <sys/stat.h>

#include <boost/filesystem/operations.hpp>

#include "media/store/FileSurveyor.h"
#include "media/store/PathElements.h"

namespace fs = boost::filesystem;

namespace {

// The path with its links resolved and "." and ".." removed, as far as it exists.
fs::path Resolved(const fs::path& p)
{
    boost::system::error_code ec;
    const fs::path resolved = fs::weakly_canonical(p, ec);
    return ec ? p.lexically_normal() : resolved;
}

bool SameEntry(const fs::path& a, const fs::path& b)
{
    struct stat first;
    struct stat second;
    // stat follows links, so a link and the folder behind it compare equal; a path that cannot be
    // statted gives false rather than a match.
    return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

} // namespace

bool IsSameFolder(const fs::path& a, const fs::path& b)
{
    return SameEntry(a, b) || PathElements(Resolved(a)) == PathElements(Resolved(b));
}

// Some folder on the way up from the target is the folder itself, whatever path text leads there.
bool LiesInside(const fs::path& folder, const fs::path& target)
{
    if (CFileSurveyor::IsParentPath(Resolved(folder), Resolved(target)))
        return true;
    for (fs::path up = Resolved(target); !up.empty() && up != up.root_path(); up = up.parent_path())
        if (SameEntry(folder, up))
            return true;
    return false;
}

bool FoldersOverlap(const fs::path& a, const fs::path& b) { return LiesInside(a, b) || LiesInside(b, a); }

bool ReachesInto(const CFolderIds& folders, const fs::path& target)
{
    for (fs::path up = Resolved(target); !up.empty(); up = up.parent_path()) {
        struct stat status;
        if (stat(up.c_str(), &status) == 0 && folders.count({static_cast<unsigned long long>(status.st_dev),
                                                              static_cast<unsigned long long>(status.st_ino)}))
            return true;
        if (up == up.root_path())
            break;
    }
    return false;
}
