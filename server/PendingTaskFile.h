#pragma once
#include <cstddef>
#include <string>
#include <sys/stat.h>
#include <vector>

// Queue task files of the "Pending" folder, written by another program on the computer: UTF-8
// text, device MAC addresses one per line, "==", then absolute file or folder paths one per
// line. The service runs as root and reads what a task file names, so a task file counts only
// when the computer's administrator wrote it.

constexpr std::size_t nMaxPendingTaskFileSize = 1024 * 1024;
// How much of a task file's text its log line shows.
constexpr std::size_t nPendingTaskLogBytes = 512;

struct CPendingTask {
    std::vector<std::string> m_vecMacs;    // UTF-8, compared exactly
    std::vector<std::wstring> m_vecPaths;  // in file order
};

// Splits the text at "==" into the two halves and each half at line feeds, empty lines
// dropped and nothing trimmed; false when "==" is not there exactly once or the text is not
// UTF-8.
bool ParsePendingTask(const std::string& text, CPendingTask& out);

// Drops each line that holds a NUL character and each path that is not absolute, with one log
// line each, and makes the paths left lexically normal (LexicallyNormal).
void CheckPendingTaskLines(CPendingTask& task);

// Empty when the folder or file (its lstat or fstat status) may be used: owned by root or the
// service's own user and not writable by group or others; otherwise why not.
std::string PendingOwnershipProblem(const struct stat& status);

// Reads the task file name of the open folder folderFd whole, without following a symbolic
// link. False, with one log line naming path and the cause, when it cannot be opened or read
// whole, is a symbolic link or not a regular file, fails PendingOwnershipProblem or is larger
// than nMaxPendingTaskFileSize. Blocks on the disk only.
bool ReadPendingTaskFile(int folderFd, const std::string& name, const std::string& path, std::string& text);

// Exactly size bytes from the descriptor's position; false with the cause (the error text, or
// that the file ended early) when they cannot all be read.
bool ReadTaskFileBytes(int fd, std::size_t size, std::string& text, std::string& cause);

// The first limit bytes of text with '\\' and control characters escaped ("\n", "\x01"), and
// a note of the whole length when it was cut.
std::string EscapedForLog(const std::string& text, std::size_t limit);
