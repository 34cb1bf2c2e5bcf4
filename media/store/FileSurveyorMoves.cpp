/*
 * Moves a file to a target name without ever replacing what is already there. RenameExclusive
 * tries an atomic no-replace rename first, then a hard link followed by removing the source, and
 * last a check that the target is absent followed by a plain rename. It tells a taken name
 * (EEXIST) apart from other failures. MoveToFreeName builds on that by adding strCopySuffix to the
 * stem until a name is free, and MoveAside starts that search from a name derived from a
 * modification date.
 */
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem/exception.hpp>

#include "media/store/FileSurveyor.h"
#include "platform/Log.h"

namespace fs = boost::filesystem;

namespace {

// Makes the fallback notice appear once per process: exchange returns the earlier value, so only
// the first caller sees false and logs.
std::atomic<bool> g_bTestThenRenameLogged(false);

// These errors mean renameat2 or its no-replace flag is unavailable here, so a fallback is tried
// instead of failing.
bool NoReplaceUnsupported(int error) { return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP; }

// These link errors mean no hard link can be made here (for example, Linux answers EPERM for a
// folder), so the last fallback is used.
bool LinkUnsupported(int error)
{
    return error == EPERM || error == ENOSYS || error == EOPNOTSUPP || error == EMLINK;
}

// Renames from to to unless something exists at to. 0, EEXIST when to is taken, or the
// errno of another failure.
int RenameExclusive(const fs::path& from, const fs::path& to)
{
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    int error = errno;
    if (!NoReplaceUnsupported(error))
        return error;

    // link refuses an existing target with EEXIST, which keeps the no-replace rule; removing the
    // source then completes the move.
    if (link(from.c_str(), to.c_str()) == 0) {
        if (unlink(from.c_str()) == 0)
            return 0;
        // errno is saved before unlink(to) can change it; removing the new link leaves the file
        // only at its source.
        error = errno;
        unlink(to.c_str());
        return error;
    }
    error = errno;
    if (!LinkUnsupported(error))
        return error;

    // Neither is available here (a folder, or a file system without hard links).
    if (!g_bTestThenRenameLogged.exchange(true))
        CKRLog::LogData("The file system renames only with replacing; the target is tested before renaming");
    struct stat status;
    if (lstat(to.c_str(), &status) == 0)
        return EEXIST;
    // Only a missing target allows the rename; any other lstat failure is returned as it is.
    if (errno != ENOENT)
        return errno;
    return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

} // namespace

int CFileSurveyor::RenameIfFree(const fs::path& from, const fs::path& to) { return RenameExclusive(from, to); }

// Loops until a rename succeeds or fails for a reason other than a taken name. Each EEXIST adds
// strCopySuffix once more, so the suffixes pile up. Other failures are logged and mapped through
// StatusFromErrno. placed may be null.
int CFileSurveyor::MoveToFreeName(const fs::path& from, const fs::path& wanted, fs::path* placed)
{
    fs::path candidate = wanted;
    for (;;) {
        const int error = RenameExclusive(from, candidate);
        if (error == 0) {
            if (placed)
                *placed = candidate;
            return 0;
        }
        if (error != EEXIST) {
            const fs::filesystem_error failure("rename", from, candidate,
                                               boost::system::error_code(error, boost::system::system_category()));
            CKRLog::LogData(std::string(failure.what()) + " code: " + std::to_string(error));
            return StatusFromErrno(error);
        }
        AppendStem(candidate, strCopySuffix);
    }
}

int CFileSurveyor::MoveAside(const fs::path& p, const CSyncDate& modDate, fs::path* movedTo)
{
    return MoveToFreeName(p, GetAsidePath(p, modDate), movedTo);
}
