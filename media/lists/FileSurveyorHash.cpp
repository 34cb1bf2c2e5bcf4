/*
 * Computes SHA-256 digests as 64 lowercase hex characters, either of a regular file's contents,
 * optionally only its first part, or of a byte buffer. The file path opens the file without
 * blocking, checks through fstat that it is regular, and hashes it block by block. It returns
 * false on any open or read failure.
 */
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include "media/store/FileSurveyor.h"
#include "platform/Log.h"
#include "platform/sha256.h"

namespace fs = boost::filesystem;

namespace {

std::string ToHex(const uint8_t digest[32])
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(64);
    for (int i = 0; i < 32; ++i) {
        // The high half of each byte comes first: byte 0xA5 gives "a5".
        text.push_back(digits[digest[i] >> 4]);
        text.push_back(digits[digest[i] & 0x0F]);
    }
    return text;
}

// A read-only descriptor of a regular file, or -1; status receives its status. Non-blocking,
// so that a FIFO cannot hold the caller; a regular file ignores the flag.
int OpenRegularFile(const fs::path& p, struct stat& status)
{
    const int fd = open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return -1;
    // A FIFO, device or directory is closed and refused here, before any read.
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        close(fd);
        return -1;
    }
    return fd;
}

} // namespace

bool CFileSurveyor::CalculateSHA256(const fs::path& p, std::string& out, bool firstPartOnly)
{
    struct stat status;
    return CalculateSHA256(p, out, firstPartOnly, status);
}

bool CFileSurveyor::CalculateSHA256(const fs::path& p, std::string& out, bool firstPartOnly, struct stat& status)
{
    const int fd = OpenRegularFile(p, status);
    if (fd < 0) {
        CKRLog::LogData("Can't open file to check SHA");
        return false;
    }
    sha256_context context;
    sha256_starts(&context);
    // Not cleared: only the bytes read into it are hashed.
    const std::unique_ptr<uint8_t[]> block(new uint8_t[nHashBlockSize]);
    // UINT64_MAX means no limit, so the loop ends at end of file.
    std::uint64_t left = firstPartOnly ? nFirstPartSize : UINT64_MAX;
    while (left > 0) {
        const size_t wanted = static_cast<size_t>(std::min<std::uint64_t>(nHashBlockSize, left));
        const ssize_t got = read(fd, block.get(), wanted);
        // A read interrupted by a signal is retried.
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            // errno is kept before close, which may change it.
            const int error = errno;
            close(fd);
            CKRLog::LogData("Can't read file to check SHA: " + p.string() + " code: " + std::to_string(error));
            return false;
        }
        // At end of file before the limit, the shorter content is hashed.
        if (got == 0)
            break;
        sha256_update(&context, block.get(), static_cast<uint32_t>(got));
        left -= static_cast<std::uint64_t>(got);
    }
    close(fd);
    uint8_t digest[32];
    sha256_finish(&context, digest);
    out = ToHex(digest);
    return true;
}

std::string CFileSurveyor::CalculateSHA256(const std::vector<char>& data)
{
    sha256_context context;
    sha256_starts(&context);
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(data.data());
    size_t left = data.size();
    while (left > 0) {
        // sha256_update takes a 32-bit length, so a buffer above UINT32_MAX bytes is fed in
        // pieces; an empty buffer hashes nothing.
        const uint32_t piece = static_cast<uint32_t>(std::min<size_t>(left, UINT32_MAX));
        sha256_update(&context, bytes, piece);
        bytes += piece;
        left -= piece;
    }
    uint8_t digest[32];
    sha256_finish(&context, digest);
    return ToHex(digest);
}
