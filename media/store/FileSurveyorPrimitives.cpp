/*
 * Thin wrappers over Boost.Filesystem and stat. Each turns a failure into a log line and then into
 * either false or a storage status. StatusFromErrno maps errno values to StorageStatus codes for
 * both the rename and delete helpers here and the moves. Date-and-size reads, whether from stat or
 * from a folder walk's current entry, pass through TakeDateAndSize, which logs failures.
 */
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

#include <boost/filesystem/operations.hpp>

#include "media/store/FileSurveyor.h"
#include "media/store/FolderWalk.h"
#include "media/store/StorageStatus.h"
#include "platform/Log.h"

namespace fs = boost::filesystem;

namespace {

int LogMappedFailure(const fs::filesystem_error& e)
{
    CKRLog::LogData(std::string(e.what()) + " code: " + std::to_string(e.code().value()));
    return CFileSurveyor::StatusFromErrno(e.code().value());
}

// A status read's result (0 or its errno) as a date and a size; a failure is logged.
bool TakeDateAndSize(const fs::path& p, int error, long long modTime, std::uint64_t read, CSyncDate& date,
                     std::uint64_t& size)
{
    if (error != 0) {
        CKRLog::LogData("Can't read the date and size of " + p.string() + ": " + std::strerror(error));
        return false;
    }
    date = CSyncDate(static_cast<long>(modTime));
    size = read;
    return true;
}

} // namespace

// ENOENT maps to eNotFound, the permission-like errors listed below map to eAccessDenied, and
// every other value maps to eFileSystemError.
int CFileSurveyor::StatusFromErrno(int error)
{
    switch (error) {
    case ENOENT:
        return StorageStatus::eNotFound;
    case EACCES:
    case EPERM:
    case EBUSY:
    case ETXTBSY:
    case ENOTEMPTY:
    case EEXIST: // rename onto a folder that is not empty
        return StorageStatus::eAccessDenied;
    default:
        return StorageStatus::eFileSystemError;
    }
}

bool CFileSurveyor::IsDirectory(const fs::path& p)
{
    boost::system::error_code ec;
    return fs::is_directory(p, ec);
}

bool CFileSurveyor::CreateDirectories(const fs::path& p)
{
    // The usual case, a folder that is there, takes one status read.
    if (IsDirectory(p))
        return true;
    try {
        fs::create_directories(p);
    } catch (const fs::filesystem_error& e) {
        // A failure is forgiven only if the folder now exists.
        if (IsDirectory(p)) // made meanwhile by another thread
            return true;
        CKRLog::LogData(e.what());
        return false;
    }
    // A path that exists as a file fails this final check.
    return IsDirectory(p);
}

int CFileSurveyor::Rename(const fs::path& from, const fs::path& to)
{
    try {
        fs::rename(from, to);
        return 0;
    } catch (const fs::filesystem_error& e) {
        return LogMappedFailure(e);
    }
}

bool CFileSurveyor::CopyFile(const fs::path& from, const fs::path& to)
{
    boost::system::error_code ec;
    if (!fs::exists(from, ec)) {
        CKRLog::LogData("Source file does not exist!");
        return false;
    }
    try {
        // With copy_options::none an existing target makes the copy throw, so nothing is
        // overwritten.
        fs::copy_file(from, to, fs::copy_options::none);
        return true;
    } catch (const fs::filesystem_error& e) {
        CKRLog::LogData(e.what());
        return false;
    }
}

int CFileSurveyor::DeleteDirectory(const fs::path& p, bool force)
{
    // A missing path or a non-folder counts as success. Without force, a folder that is not empty
    // is left alone and 0 is still returned.
    if (!IsDirectory(p))
        return 0;
    try {
        if (!force && !fs::is_empty(p))
            return 0;
        fs::remove_all(p);
        return 0;
    } catch (const fs::filesystem_error& e) {
        return LogMappedFailure(e);
    }
}

int CFileSurveyor::DeleteFile(const fs::path& p)
{
    try {
        // fs::remove returns false rather than throwing for a missing file, so that case also
        // returns 0.
        fs::remove(p);
        return 0;
    } catch (const fs::filesystem_error& e) {
        return LogMappedFailure(e);
    }
}

CSyncDate CFileSurveyor::GetLastModDate(const fs::path& p)
{
    try {
        return CSyncDate(static_cast<long>(fs::last_write_time(p)));
    } catch (const fs::filesystem_error& e) {
        CKRLog::LogData(e.what());
        // On failure the caller gets a default-constructed CSyncDate.
        return CSyncDate();
    }
}

bool CFileSurveyor::GetDateAndSize(const fs::path& p, CSyncDate& date, std::uint64_t& size)
{
    struct stat status;
    // stat follows links, so the date and size are those of a link's target.
    const int error = stat(p.c_str(), &status) == 0 ? 0 : errno;
    return TakeDateAndSize(p, error, error == 0 ? static_cast<long long>(status.st_mtime) : 0,
                           error == 0 ? static_cast<std::uint64_t>(status.st_size) : 0, date, size);
}

bool CFileSurveyor::GetDateAndSize(const CFolderWalk& walk, const fs::path& p, CSyncDate& date, std::uint64_t& size)
{
    long long modTime = 0;
    std::uint64_t read = 0;
    const int error = walk.EntryDateAndSize(modTime, read);
    return TakeDateAndSize(p, error, modTime, read, date, size);
}

bool CFileSurveyor::GetFileSize(const fs::path& p, std::uint64_t& size)
{
    // size is reset first, so a failure leaves it at 0.
    size = 0;
    try {
        size = fs::file_size(p);
        return true;
    } catch (const fs::filesystem_error& e) {
        CKRLog::LogData(e.what());
        return false;
    }
}
