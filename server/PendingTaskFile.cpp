/*
 * Turns a queue task file into a CPendingTask. ReadPendingTaskFile opens the file below an already
 * open folder without following a link, refuses it by type, owner, mode or size, and reads it
 * whole. ParsePendingTask splits the text into MACs and paths. CheckPendingTaskLines drops
 * unusable lines and normalises the remaining paths. Each refusal writes one log line, with the
 * path or line passed through EscapedForLog so that control characters cannot break the log.
 */
#include "server/PendingTaskFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "platform/Functions.h"
#include "platform/Log.h"
#include "server/PendingPath.h"

namespace {

const wchar_t kDelimiter[] = L"==";

// Closes the descriptor with the object.
class CTaskFd {
public:
    // CTaskFd owns the descriptor, so every early return in ReadPendingTaskFile closes it.
    explicit CTaskFd(int fd) : m_nFd(fd) {}
    ~CTaskFd()
    {
        if (m_nFd >= 0)
            close(m_nFd);
    }
    CTaskFd(const CTaskFd&) = delete;
    CTaskFd& operator=(const CTaskFd&) = delete;
    int Get() const { return m_nFd; }

private:
    int m_nFd;
};

void LogRefused(const std::string& path, const std::string& reason)
{
    // The whole path is shown (limit is its own size), whereas refused lines are cut to
    // nPendingTaskLogBytes.
    CKRLog::LogData("Queue task file is refused: " + EscapedForLog(path, path.size()) + ". " + reason);
}

void LogUnreadable(const std::string& path, const std::string& reason)
{
    CKRLog::LogData("Can't read queue task file whole: " + EscapedForLog(path, path.size()) + ". " + reason);
}

void LogRefusedLine(const std::string& line, const std::string& reason)
{
    CKRLog::LogData("Queue task line is refused: " + EscapedForLog(line, nPendingTaskLogBytes) + ". " + reason);
}

} // namespace

bool ParsePendingTask(const std::string& text, CPendingTask& out)
{
    const std::vector<std::wstring> halves = Split(utf8_to_utf16(text), kDelimiter, true);
    // Exactly two halves means "==" occurs exactly once; "a==b==c" gives three and is refused.
    if (halves.size() != 2)
        return false;
    // The output is reset only after the text has been accepted, so a refused text leaves out as
    // it was.
    out = CPendingTask();
    for (const std::wstring& mac : Split(halves[0], L"\n", false))
        out.m_vecMacs.push_back(utf16_to_utf8(mac));
    out.m_vecPaths = Split(halves[1], L"\n", false);
    return true;
}

void CheckPendingTaskLines(CPendingTask& task)
{
    std::vector<std::string> macs;
    for (std::string& mac : task.m_vecMacs) {
        // A NUL would cut the line short wherever it is later used as a C string.
        if (mac.find('\0') != std::string::npos)
            LogRefusedLine(mac, "It holds a NUL character");
        else
            macs.push_back(std::move(mac));
    }
    task.m_vecMacs = std::move(macs);
    std::vector<std::wstring> paths;
    for (const std::wstring& path : task.m_vecPaths) {
        if (path.find(L'\0') != std::wstring::npos)
            LogRefusedLine(utf16_to_utf8(path), "It holds a NUL character");
        else if (path.empty() || path[0] != L'/')
            LogRefusedLine(utf16_to_utf8(path), "It is not an absolute path");
        else
            paths.push_back(LexicallyNormal(path));
    }
    task.m_vecPaths = std::move(paths);
}

std::string PendingOwnershipProblem(const struct stat& status)
{
    // Only root and the service's effective user are accepted as owners.
    if (status.st_uid != 0 && status.st_uid != geteuid())
        return "It belongs to another user (uid " + std::to_string(status.st_uid) + ")";
    // Write permission for the owner is allowed; any group or other write bit refuses.
    if (status.st_mode & (S_IWGRP | S_IWOTH))
        return "It is writable by group or others";
    return std::string();
}

bool ReadPendingTaskFile(int folderFd, const std::string& name, const std::string& path, std::string& text)
{
    // A link as the last element fails with ELOOP because of O_NOFOLLOW, and O_NONBLOCK keeps a
    // FIFO from blocking the open.
    const CTaskFd fd(openat(folderFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.Get() < 0) {
        if (errno == ELOOP)
            LogRefused(path, "It is a symbolic link");
        else
            CKRLog::LogData("Can't open queue task file. " + EscapedForLog(path, path.size()));
        return false;
    }
    struct stat status;
    if (fstat(fd.Get(), &status) != 0) {
        LogUnreadable(path, std::strerror(errno));
        return false;
    }
    // Checks run in order (regular file, then ownership, then size), and only the first problem
    // found is logged.
    std::string problem = S_ISREG(status.st_mode) ? PendingOwnershipProblem(status) : "It is not a regular file";
    if (problem.empty() && static_cast<std::uint64_t>(status.st_size) > nMaxPendingTaskFileSize)
        problem = "It is larger than " + std::to_string(nMaxPendingTaskFileSize) + " bytes (" +
                  std::to_string(status.st_size) + " bytes)";
    if (!problem.empty()) {
        LogRefused(path, problem);
        return false;
    }
    std::string cause;
    // Exactly the size fstat reported is read. A file that grew afterwards has its extra bytes
    // ignored; one that shrank fails.
    if (!ReadTaskFileBytes(fd.Get(), static_cast<std::size_t>(status.st_size), text, cause)) {
        LogUnreadable(path, cause);
        // Partial bytes are cleared so a failed read never leaves text that could be parsed.
        text.clear();
        return false;
    }
    return true;
}

bool ReadTaskFileBytes(int fd, std::size_t size, std::string& text, std::string& cause)
{
    text.assign(size, '\0');
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = read(fd, &text[done], size - done);
        // A read interrupted by a signal is simply retried.
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            cause = std::strerror(errno);
            return false;
        }
        // A zero return means the end of the file came before size bytes.
        if (got == 0) {
            cause = "It shrank while it was read";
            return false;
        }
        done += static_cast<std::size_t>(got);
    }
    return true;
}

std::string EscapedForLog(const std::string& text, std::size_t limit)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    const std::size_t shown = std::min(limit, text.size());
    for (std::size_t i = 0; i < shown; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        switch (c) {
        // Backslashes are doubled so an escaped newline "\n" cannot be confused with a real
        // backslash followed by n.
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            // Byte 0x01 becomes "\x01" (digits[0], digits[1]) and 0x7F becomes "\x7f". Bytes of
            // 0x80 and above pass through unchanged.
            if (c < 0x20 || c == 0x7F) {
                out += "\\x";
                out += digits[c >> 4];
                out += digits[c & 0x0F];
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    if (shown < text.size())
        out += "... (" + std::to_string(text.size()) + " bytes)";
    return out;
}
