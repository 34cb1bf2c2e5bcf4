#include "platform/Log.h"

#include <cctype>
#include <cstdio>
#include <ctime>
#include <sys/stat.h>

#include "platform/Functions.h"
#include "platform/utils.h"

namespace {
const char kXmlDeclaration[] = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";

// What the log keeps, made once and never destroyed: detached threads may still write lines
// while the process exits and its static objects go.
struct LogState {
    utils::CAutoSection section;
    std::string fileName;
    bool fileNameGenerated = false;
    FILE* open = nullptr;
    std::string openPath;
    struct stat held = {};
};

LogState& State()
{
    static LogState* const state = new LogState;
    return *state;
}

bool NeedsEscape(const char* text, size_t size)
{
    for (size_t i = 0; i < size; ++i) {
        const unsigned char byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7F)
            return true;
    }
    return false;
}

// A long reply is logged whole: it is copied only when it holds a control character.
void WriteEscaped(FILE* file, const char* text, size_t size)
{
    if (NeedsEscape(text, size)) {
        const std::string escaped = CKRLog::EscapeControl(std::string(text, size));
        fwrite(escaped.data(), 1, escaped.size(), file);
    } else {
        fwrite(text, 1, size, file);
    }
}
// The log stays open between lines; it is opened again when its path no longer names the open
// file (moved, deleted or another path set). Called under the state's section.
FILE* OpenLogFile(LogState& state)
{
    struct stat named;
    if (state.open && state.fileName == state.openPath && stat(state.fileName.c_str(), &named) == 0 &&
        named.st_ino == state.held.st_ino && named.st_dev == state.held.st_dev)
        return state.open;
    if (state.open)
        fclose(state.open);
    state.open = fopen(state.fileName.c_str(), "abe");
    if (state.open && fstat(fileno(state.open), &state.held) != 0) {
        fclose(state.open);
        state.open = nullptr;
    }
    state.openPath = state.fileName;
    return state.open;
}
} // namespace

void CKRLog::SetLogFileName(const std::string& path)
{
    LogState& state = State();
    utils::CAutoLock lock(state.section);
    state.fileName = path;
    state.fileNameGenerated = true;
}

std::string CKRLog::FileName()
{
    LogState& state = State();
    utils::CAutoLock lock(state.section);
    return state.fileName;
}

void CKRLog::LogData(const std::string& message)
{
    LogData(message, nullptr, 0);
}

void CKRLog::LogData(const std::string& head, const char* tail, size_t size)
{
    LogState& state = State();
    utils::CAutoLock lock(state.section);
    if (!IsOutputEnabled())
        return;
    if (!state.fileNameGenerated) {
        state.fileName = GenerateLocalFileFullName("KRZadivUzed.log");
        state.fileNameGenerated = true;
    }

    char stamp[20] = {0};
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    strftime(stamp, sizeof(stamp), "%Y-%m-%d %X", &local);

    FILE* file = OpenLogFile(state);
    if (!file)
        return;
    fputs(stamp, file);
    fputs("  -  ", file);
    WriteEscaped(file, head.data(), head.size());
    if (size != 0)
        WriteEscaped(file, tail, size);
    fputc('\n', file);
    fflush(file);
}

std::string CKRLog::TrimXMLHeader(const std::string& message)
{
    const size_t start = XMLHeaderLength(message.data(), message.size());
    return start == 0 ? message : message.substr(start);
}

size_t CKRLog::XMLHeaderLength(const char* text, size_t size)
{
    const size_t n = sizeof(kXmlDeclaration) - 1;
    if (size < n)
        return 0;
    for (size_t i = 0; i < n; ++i) {
        if (std::toupper(static_cast<unsigned char>(text[i])) !=
            std::toupper(static_cast<unsigned char>(kXmlDeclaration[i])))
            return 0;
    }
    size_t start = n;
    while (start < size && text[start] == '\n')
        ++start;
    return start;
}
