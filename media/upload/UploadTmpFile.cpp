/*
 * Wraps the descriptor of an upload's temporary file together with its running hash. A piece opens
 * the file with OpenFresh or OpenForAppend, writes through Append, and calls KeepHash before
 * closing so that the next open can Take the state. The end-of-file request opens the file with
 * OpenExisting when needed, and HexDigest waits for the trailing thread before reading the hash.
 * Append hashes either on the writer's thread or through CTrailingHash, chosen at the first hashed
 * write after opening and kept until Close. A failed write marks the hash as failed and drops any
 * carried state, so HexDigest then returns false.
 */
#include "media/upload/UploadTmpFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "media/upload/UploadStatus.h"
#include "platform/Log.h"

namespace {

int WriteFailureCode(int error)
{
    // A full disk or exceeded quota gives 1006; every other errno gives 1003.
    return error == ENOSPC || error == EDQUOT ? UploadStatus::eNotEnoughSpace : UploadStatus::eFileSystemError;
}

} // namespace

CUploadTmpFile::~CUploadTmpFile()
{
    // The trailing hasher is stopped before the descriptor closes, because it reads through that
    // descriptor.
    m_pTrailing.reset();
    if (m_nFd >= 0)
        close(m_nFd);
}

bool CUploadTmpFile::OpenFresh(const std::string& path)
{
    Close();
    // Any carried hash for the path describes the old content, which O_TRUNC discards.
    CUploadHash::Forget(path);
    m_strPath = path;
    m_Hash = CUploadHash();
    m_llSize = 0;
    m_bHashFailed = false;
    // O_NOFOLLOW refuses a symlink at the path, and O_NONBLOCK keeps open from blocking on a FIFO;
    // the fstat check then closes anything that is not a regular file.
    m_nFd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK, 0666);
    struct stat status;
    if (m_nFd >= 0 && (fstat(m_nFd, &status) != 0 || !S_ISREG(status.st_mode)))
        Close();
    if (m_nFd >= 0)
        m_pWriting.reset(new CUploadsAtOnce());
    return m_nFd >= 0;
}

int CUploadTmpFile::OpenForAppend(const std::string& path, std::uint64_t offset)
{
    Close();
    m_strPath = path;
    m_llSize = offset;
    m_bHashFailed = false;
    struct stat status;
    // The size is checked by path before opening and again through the descriptor, so a file
    // replaced or resized in between still gives 1010.
    if (lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
        CKRLog::LogData("Can't read the size of the tmp file: " + path + " code: " + std::to_string(errno));
        return UploadStatus::eResumeOffsetMismatch;
    }
    if (static_cast<std::uint64_t>(status.st_size) != offset)
        return UploadStatus::eResumeOffsetMismatch;
    m_nFd = open(path.c_str(), O_RDWR | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK);
    if (m_nFd < 0)
        return UploadStatus::eFileSystemError;
    struct stat opened;
    if (fstat(m_nFd, &opened) != 0 || static_cast<std::uint64_t>(opened.st_size) != offset) {
        Close();
        return UploadStatus::eResumeOffsetMismatch;
    }
    m_pWriting.reset(new CUploadsAtOnce());
    return TakeOrAbsorbHash(offset);
}

int CUploadTmpFile::OpenExisting(const std::string& path)
{
    Close();
    m_strPath = path;
    m_bHashFailed = false;
    m_nFd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK);
    struct stat status;
    if (m_nFd < 0 || fstat(m_nFd, &status) != 0 || !S_ISREG(status.st_mode)) {
        Close();
        return UploadStatus::eFileSystemError;
    }
    return TakeOrAbsorbHash(static_cast<std::uint64_t>(status.st_size));
}

int CUploadTmpFile::TakeOrAbsorbHash(std::uint64_t size)
{
    CUploadHash::FileStamp stamp;
    // A carried state is used only when it matches the file as opened now; otherwise the first
    // size bytes are read back and hashed.
    if (Stamp(stamp) && CUploadHash::Take(m_strPath, stamp, m_Hash))
        return UploadStatus::eOK;
    m_Hash = CUploadHash();
    if (m_Hash.AbsorbFile(m_nFd, size))
        return UploadStatus::eOK;
    CKRLog::LogData("Can't read tmp file to hash it: " + m_strPath + " code: " + std::to_string(errno));
    Close();
    return UploadStatus::eFileSystemError;
}

int CUploadTmpFile::Append(const char* data, std::size_t count)
{
    const char* const first = data;
    const std::size_t total = count;
    while (count > 0) {
        const ssize_t written = write(m_nFd, data, count);
        // EINTR retries the call, and a short write continues from where it stopped.
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            // A write returning 0 sets no errno, so it is reported as EIO.
            const int error = written < 0 ? errno : EIO;
            CKRLog::LogData("Can't write to tmp file: " + m_strPath + " code: " + std::to_string(error));
            m_pTrailing.reset();
            CUploadHash::Forget(m_strPath);
            m_bHashFailed = true;
            return WriteFailureCode(error);
        }
        data += written;
        count -= static_cast<std::size_t>(written);
        m_llSize += static_cast<std::uint64_t>(written);
    }
    // After a failed write or hash, later data still reaches the file but is not hashed.
    if (m_bHashFailed)
        return UploadStatus::eOK;
    // When many uploads are writing at the first write, hashing stays on this thread until Close
    // resets m_bHashInline, even if the load drops.
    if (!m_pTrailing && (m_bHashInline || CUploadsAtOnce::Many())) {
        m_bHashInline = true;
        m_Hash.Update(first, total);
        return UploadStatus::eOK;
    }
    // The trailing thread reads up to m_llSize, the file's total length, so it is told only after
    // the bytes are fully written.
    if (!m_pTrailing)
        m_pTrailing.reset(new CTrailingHash(m_nFd, m_Hash));
    m_pTrailing->Written(m_llSize);
    return UploadStatus::eOK;
}

bool CUploadTmpFile::CatchUpHash()
{
    // Finish returns false when reading the file back failed.
    if (m_pTrailing && !m_pTrailing->Finish()) {
        CKRLog::LogData("Can't read tmp file to hash it: " + m_strPath + " code: " + std::to_string(errno));
        m_bHashFailed = true;
    }
    m_pTrailing.reset();
    return !m_bHashFailed;
}

bool CUploadTmpFile::HexDigest(std::string& hex)
{
    if (!CatchUpHash())
        return false;
    hex = m_Hash.HexDigest();
    return true;
}

int CUploadTmpFile::StampAndSync(time_t modTime)
{
    // UTIME_OMIT leaves the access time alone; the modification time gets whole seconds, matching
    // the seconds compared in FileNeedsBackup.
    const struct timespec times[2] = {{0, UTIME_OMIT}, {modTime, 0}};
    if (futimens(m_nFd, times) != 0) {
        CKRLog::LogData("Can't set the modification time of tmp file: " + m_strPath + " code: " +
                        std::to_string(errno));
        return UploadStatus::eFileSystemError;
    }
    if (fsync(m_nFd) != 0) {
        CKRLog::LogData("Can't sync tmp file: " + m_strPath + " code: " + std::to_string(errno));
        return UploadStatus::eFileSystemError;
    }
    return UploadStatus::eOK;
}

void CUploadTmpFile::KeepHash()
{
    CUploadHash::FileStamp stamp;
    // Nothing is kept for a failed or empty hash; the stamp is taken after the hash has caught up,
    // so its size matches the hashed bytes, which Take requires.
    if (m_nFd >= 0 && CatchUpHash() && m_Hash.ByteCount() > 0 && Stamp(stamp))
        CUploadHash::Keep(m_strPath, stamp, m_Hash);
}

int CUploadTmpFile::Close()
{
    m_pTrailing.reset();
    // Releasing m_pWriting ends this file's count among the concurrent writers.
    m_pWriting.reset();
    m_bHashInline = false;
    if (m_nFd < 0)
        return UploadStatus::eOK;
    const int result = close(m_nFd);
    m_nFd = -1;
    // An EINTR from close counts as success, and the descriptor is not closed again.
    if (result != 0 && errno != EINTR) {
        CKRLog::LogData("Can't close tmp file: " + m_strPath + " code: " + std::to_string(errno));
        // The carried hash is dropped, so the next open reads the file back to hash it.
        CUploadHash::Forget(m_strPath);
        return UploadStatus::eFileSystemError;
    }
    return UploadStatus::eOK;
}

bool CUploadTmpFile::Stamp(CUploadHash::FileStamp& stamp) const
{
    struct stat status;
    if (fstat(m_nFd, &status) != 0)
        return false;
    stamp.m_Device = status.st_dev;
    stamp.m_Inode = status.st_ino;
    stamp.m_llSize = static_cast<std::uint64_t>(status.st_size);
    // st_mtim carries nanoseconds where the file system records them, so two writes within one
    // second can still give different stamps.
    stamp.m_ModTime = status.st_mtim;
    return true;
}
