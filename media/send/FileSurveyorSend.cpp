/*
 * Sends stored files and thumbnails over an IDownloadConnection, each announced with its size and
 * SHA-256. Every file path ends in SendOpenFile, which first hashes the bytes the file had when
 * opened, then sends the announcement and raw chunks of at most kChunkSize bytes. A failure before
 * the announcement travels as an FSException with a status code. SendMediaFile and
 * SendBalancedFile turn it into a status-only reply, and the push forms turn it into false.
 * ReadForSending and SendReadBytes split a small push into an early read and a later send.
 */
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem/operations.hpp>

#include "media/send/BalancedFileInfo.h"
#include "media/send/DownloadConnection.h"
#include "media/send/DownloadStatus.h"
#include "media/store/FileSurveyor.h"
#include "media/thumbnails/MSThumbnail.h"
#include "media/devices/SettingsManager.h"
#include "platform/Log.h"
#include "platform/sha256.h"

namespace fs = boost::filesystem;

namespace {

// 2 MiB: the buffer size for hashing and sending, and the largest file that is sent from the
// buffer it was hashed in.
constexpr std::size_t kChunkSize = 2097152;
// Files above this size get the connection's keep-alive while they are hashed.
constexpr std::uint64_t kLongHashSize = 20000000;

// Up to size bytes at offset; the count read, 0 at the end, -1 on failure.
ssize_t ReadAt(int fd, char* buffer, std::size_t size, std::uint64_t offset)
{
    for (;;) {
        // pread leaves the descriptor's position alone, so every read names its own offset; only
        // EINTR is retried, and a short read is returned as it is.
        const ssize_t got = pread(fd, buffer, size, static_cast<off_t>(offset));
        if (got >= 0 || errno != EINTR)
            return got;
    }
}

std::string HexOf(const uint8_t (&digest)[32])
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (const uint8_t byte : digest) {
        out.push_back(digits[byte >> 4]);
        out.push_back(digits[byte & 0x0F]);
    }
    return out;
}

// The SHA-256 of the first size bytes of the file, read through the buffer; false when they
// cannot all be read. With a buffer of at least size bytes, the buffer then holds them all.
bool HashPrefix(int fd, std::uint64_t size, char* buffer, std::size_t bufferSize, std::string& out)
{
    sha256_context context;
    sha256_starts(&context);
    std::uint64_t done = 0;
    while (done < size) {
        const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(bufferSize, size - done));
        // When the buffer is smaller than size, every read reuses its start. With size 5 MiB and a
        // 2 MiB buffer, reads of 2, 2 and 1 MiB all land at buffer[0].
        const bool whole = bufferSize >= size;
        const ssize_t got = ReadAt(fd, whole ? buffer + done : buffer, wanted, done);
        // A read of 0 before size bytes have arrived means the file is shorter than the size
        // passed in, and this counts as a failure.
        if (got <= 0)
            return false;
        sha256_update(&context, reinterpret_cast<const uint8_t*>(whole ? buffer + done : buffer),
                      static_cast<uint32_t>(got));
        done += static_cast<std::uint64_t>(got);
    }
    uint8_t digest[32];
    sha256_finish(&context, digest);
    out = HexOf(digest);
    return true;
}

// A read-only descriptor of a regular file, closed with the object.
class CSendFile {
public:
    // O_NONBLOCK keeps open from waiting on a FIFO or device; IsOpen then refuses anything that is
    // not a regular file.
    explicit CSendFile(const fs::path& p) : m_nFd(open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)) {}
    ~CSendFile()
    {
        if (m_nFd >= 0)
            close(m_nFd);
    }
    CSendFile(const CSendFile&) = delete;
    CSendFile& operator=(const CSendFile&) = delete;

    int Fd() const { return m_nFd; }
    // True when a regular file is open; its size then goes to size.
    bool IsOpen(std::uint64_t& size) const
    {
        struct stat status;
        if (m_nFd < 0 || fstat(m_nFd, &status) != 0 || !S_ISREG(status.st_mode))
            return false;
        size = static_cast<std::uint64_t>(status.st_size);
        return true;
    }

private:
    int m_nFd;
};

// Keeps the connection's keep-alive running while it lives.
class CLongTerm {
public:
    // Only a keep-alive that was started gets stopped, and an early Stop leaves nothing for the
    // destructor to do.
    CLongTerm(IDownloadConnection& connection, bool needed) : m_Connection(connection), m_bRunning(needed)
    {
        if (m_bRunning)
            m_Connection.StartLongTerm();
    }
    ~CLongTerm() { Stop(); }
    void Stop()
    {
        if (m_bRunning)
            m_Connection.StopLongTerm();
        m_bRunning = false;
    }

private:
    IDownloadConnection& m_Connection;
    bool m_bRunning;
};

// The path in double quotes, a '"' or '&' inside it preceded by '&'.
std::string QuotedPath(const fs::path& p)
{
    std::string text = "\"";
    for (const char c : p.string()) {
        if (c == '"' || c == '&')
            text.push_back('&');
        text.push_back(c);
    }
    return text + "\"";
}

bool IsRegularFile(const fs::path& p)
{
    boost::system::error_code ec;
    return fs::is_regular_file(fs::status(p, ec));
}

// The first size bytes of the open file from offset, announced with their SHA-256: a file of
// at most one chunk is read once and sent from the buffer it was hashed in, a larger one is
// read again after its hash. Throws FSException (1003, 1010).
bool SendOpenFile(IDownloadConnection& connection, int fd, std::uint64_t size, const fs::path& path,
                  std::uint64_t offset, bool asRequest)
{
    // For an empty file bufferSize is 0, so one byte is allocated to keep the pointer valid;
    // HashPrefix then reads nothing.
    const std::size_t bufferSize = static_cast<std::size_t>(std::min<std::uint64_t>(size, kChunkSize));
    const std::unique_ptr<char[]> buffer(new char[std::max<std::size_t>(bufferSize, 1)]);
    std::string hash;
    // The keep-alive covers only the hash, which reads the whole file before any byte is sent.
    CLongTerm keepAlive(connection, size > kLongHashSize);
    const bool hashed = HashPrefix(fd, size, buffer.get(), bufferSize, hash);
    keepAlive.Stop();
    if (!hashed) {
        CKRLog::LogData(connection.GetConnectionId() + " SendFile. Can't calculate hash for file " + QuotedPath(path));
        throw CFileSurveyor::FSException(DownloadStatus::eFileSystemError);
    }
    // The hash always covers the whole file, not only the part from offset. An offset equal to
    // size is accepted and announces 0 bytes.
    if (offset > size) {
        CKRLog::LogData(connection.GetConnectionId() + " SendFile. Resume offset " + std::to_string(offset) +
                        " is beyond the end of " + QuotedPath(path));
        throw CFileSurveyor::FSException(DownloadStatus::eResumeOffsetMismatch);
    }
    const bool inBuffer = size <= kChunkSize;
    const auto announce = [&](const char* first, std::size_t count) {
        // The announced size is what remains after offset. For a 10-byte file and offset 4, 6
        // bytes are announced with the hash of all 10.
        const CTransferInfo info(size - offset, hash);
        if (!asRequest)
            return connection.SendTransferInfo(info, first, count);
        CTransferInfoExt request;
        request.m_Info = info;
        request.m_wstrFileName = CFileSurveyor::GetFileName(path);
        return connection.SendTransferRequest(request, first, count);
    };
    // A file of at most one chunk is already in the buffer from hashing, so its bytes from offset
    // go out with the announcement and need no second read.
    if (inBuffer)
        return announce(buffer.get() + offset, static_cast<std::size_t>(size - offset));

    // The announcement and the first chunk go out in one write.
    std::uint64_t at = offset;
    bool sent = true;
    bool announced = false;
    // The loop runs at least once, so the announcement goes out even when at already equals size.
    // It ends when a send fails or when the size known at open is reached, so bytes added later
    // are never sent.
    while (sent && (!announced || at < size)) {
        const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(bufferSize, size - at));
        const ssize_t got = wanted == 0 ? 0 : ReadAt(fd, buffer.get(), wanted, at);
        // A failed read throws only before the announcement. After it, the receiver already
        // expects a size, so the call just returns false.
        if (wanted != 0 && got <= 0) {
            CKRLog::LogData(connection.GetConnectionId() + " SendFile. The file shrank while it was sent: " +
                            QuotedPath(path));
            if (!announced)
                throw CFileSurveyor::FSException(DownloadStatus::eFileSystemError);
            return false;
        }
        const std::size_t count = static_cast<std::size_t>(got);
        sent = announced ? connection.SendRawBytes(buffer.get(), count) : announce(buffer.get(), count);
        announced = true;
        at += count;
    }
    return sent;
}

} // namespace

bool CFileSurveyor::SendFileToSocket(IDownloadConnection& connection, const fs::path& path, std::uint64_t offset,
                                     bool asRequest)
{
    const CSendFile file(path);
    std::uint64_t size = 0;
    if (!file.IsOpen(size)) {
        CKRLog::LogData("SendFile. Can't open the file");
        throw FSException(DownloadStatus::eFileSystemError);
    }
    return SendOpenFile(connection, file.Fd(), size, path, offset, asRequest);
}

bool CFileSurveyor::SendFileToSocket(IDownloadConnection& connection, int fd, std::uint64_t size, const fs::path& path)
{
    // The push form has no request to answer, so every failure, a status exception included,
    // becomes false.
    try {
        return SendOpenFile(connection, fd, size, path, 0, true);
    } catch (const FSException&) {
        return false;
    } catch (const std::exception& e) {
        CKRLog::LogData(connection.GetConnectionId() + " SendFile. " + e.what());
        return false;
    }
}

bool CFileSurveyor::ReadForSending(int fd, std::uint64_t size, std::vector<char>& bytes, std::string& hash)
{
    // Larger files are refused before anything is read.
    if (size > kChunkSize)
        return false;
    bytes.resize(static_cast<std::size_t>(size));
    return HashPrefix(fd, size, bytes.data(), bytes.size(), hash);
}

bool CFileSurveyor::SendReadBytes(IDownloadConnection& connection, const std::vector<char>& bytes,
                                  const std::string& hash, const fs::path& path)
{
    CTransferInfoExt request;
    request.m_Info = CTransferInfo(bytes.size(), hash);
    request.m_wstrFileName = GetFileName(path);
    return connection.SendTransferRequest(request, bytes.data(), bytes.size());
}

fs::path CFileSurveyor::GetRequestedFilePath(const CSyncDevice& owner, const CMediaFile& file)
{
    // The full requested path below the type folder is used only when it is safe, stays within M
    // and names a regular file. Otherwise the stored place of the file is used, which only has to
    // exist.
    if (IsSafeRelativePath(file)) {
        const fs::path folder = GetDeviceFolderPath(owner.m_wstrName);
        if (!folder.empty()) {
            const fs::path whole =
                folder / GetFolderByFileType(static_cast<MediaFileType>(file.m_FileType)) / file.m_Path;
            if (StaysInMainFolder(whole) && IsRegularFile(whole))
                return whole;
        }
    }
    const fs::path stored = GetDeviceFilePath(owner.m_wstrName, file);
    boost::system::error_code ec;
    if (stored.empty() || !fs::exists(stored, ec))
        return fs::path();
    return stored;
}

bool CFileSurveyor::SendMediaFile(const CMediaFileExt& file, IDownloadConnection& connection, FileScaleType scale)
{
    try {
        const CSyncDevice owner = CSettingsManager::GetDeviceByMAC(file.m_strOwnerMac);
        const fs::path path = GetRequestedFilePath(owner, file.m_File);
        if (path.empty())
            throw FSException(DownloadStatus::eFileNotFound);
        // eScaleOriginal sends the file itself from the resume offset. Every other scale builds a
        // thumbnail for the requesting device and sends it whole, ignoring the offset.
        if (scale == eScaleOriginal)
            return SendFileToSocket(connection, path, file.m_File.m_llLastReceivedByte, false);

        const CSyncDevice requester = connection.GetPairedDevice();
        CMSThumbnail thumbnail(path, static_cast<MediaFileType>(file.m_File.m_FileType), scale, requester);
        if (!thumbnail.Create()) {
            CKRLog::LogData("SendMediaFile. Can't get thumbnail");
            throw FSException(DownloadStatus::eNoThumbnail);
        }
        const CTransferInfo info(thumbnail.m_Data.size(), CalculateSHA256(thumbnail.m_Data));
        return connection.SendTransferInfo(info, thumbnail.m_Data.data(), thumbnail.m_Data.size());
    } catch (const FSException& e) {
        // Here the result says whether the status reply was sent, not whether the file was.
        // Filesystem errors and other exceptions give false with no reply.
        return connection.SendBuffer(e.m_nCode);
    } catch (const fs::filesystem_error&) {
        return false;
    } catch (const std::exception& e) {
        CKRLog::LogData(connection.GetConnectionId() + " SendMediaFile. " + e.what());
        return false;
    }
}

bool CFileSurveyor::SendBalancedFile(const CBalancedFileInfo& info, IDownloadConnection& connection)
{
    try {
        const CSyncDevice device = CSettingsManager::GetDeviceByMAC(info.m_strOwnerMac);
        CMediaFile file;
        // The path from the message is placed below the Sync Folder of the device that the service
        // named by MAC.
        file.SetFilePath(info.m_wstrPath);
        file.m_FileType = eFileTypeSyncFolder;
        const fs::path path = GetDeviceFilePath(device.m_wstrName, file);
        boost::system::error_code ec;
        if (path.empty() || !fs::exists(path, ec))
            throw FSException(DownloadStatus::eFileNotFound);
        return SendFileToSocket(connection, path, info.m_llLastReceivedByte, false);
    } catch (const FSException& e) {
        return connection.SendBuffer(e.m_nCode);
    } catch (const fs::filesystem_error&) {
        return false;
    } catch (const std::exception& e) {
        CKRLog::LogData(connection.GetConnectionId() + " SendBalancedFile. " + e.what());
        return false;
    }
}
