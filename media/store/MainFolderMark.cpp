/*
 * Writes and reads the main folder's mark file, a regular file holding 32 lowercase hex digits and
 * a newline, made from getrandom bytes and written by an atomic replace.
 */
#include "media/store/MainFolderMark.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/AtomicFile.h"
#include "platform/Log.h"

namespace fs = boost::filesystem;

const char kMainFolderMarkName[] = ".korvelsync-folder-id";

namespace {

const std::size_t kIdBytes = 16;

} // namespace

bool IsMainFolderMarkId(const std::string& text)
{
    return text.size() == 2 * kIdBytes && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

std::string ReadMainFolderMark(const fs::path& folder)
{
    // Not through a link, and never waiting on a pipe put in its place.
    const int fd = open((folder / kMainFolderMarkName).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::string();
    struct stat status;
    // Room for one byte more than a mark, so a longer file reads 34 bytes and is refused; only
    // exactly 33 bytes ending in a newline pass.
    char text[2 * kIdBytes + 2];
    ssize_t got = -1;
    if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode))
        got = read(fd, text, sizeof(text));
    close(fd);
    // got is -1 when the file is not regular or the read fails; the length test comes first, so
    // text[got - 1] is never read out of range.
    if (got != static_cast<ssize_t>(sizeof(text) - 1) || text[got - 1] != '\n')
        return std::string();
    const std::string id(text, static_cast<std::size_t>(got - 1));
    return IsMainFolderMarkId(id) ? id : std::string();
}

std::string WriteMainFolderMark(const fs::path& folder)
{
    unsigned char bytes[kIdBytes];
    std::size_t got = 0;
    // getrandom may return fewer bytes than asked or fail with EINTR, so it is called again until
    // all 16 are filled.
    while (got < sizeof(bytes)) {
        const ssize_t n = getrandom(bytes + got, sizeof(bytes) - got, 0);
        if (n < 0 && errno != EINTR) {
            CKRLog::LogData(std::string("Storage folder can't be marked: no random id: ") + std::strerror(errno));
            return std::string();
        }
        if (n > 0)
            got += static_cast<std::size_t>(n);
    }
    static const char digits[] = "0123456789abcdef";
    std::string id;
    for (unsigned char byte : bytes) {
        id += digits[byte >> 4];
        id += digits[byte & 15];
    }
    const std::string path = (folder / kMainFolderMarkName).string();
    const int error = ReplaceFileAtomically(path, id + '\n');
    if (error != 0) {
        CKRLog::LogData("Storage folder can't be marked in " + path + ": " + std::strerror(error));
        return std::string();
    }
    return id;
}
