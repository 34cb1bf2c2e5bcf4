#include "platform/Log.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sys/stat.h>

#include "platform/Functions.h"
#include "platform/LogBudget.h"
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
    // Bytes the open file holds.
    long long size = 0;
    CLogLineBudget budget;
};

// The source the lines of this thread are for, while a scope is active.
thread_local const ILogSource* t_source = nullptr;
thread_local bool t_scoped = false;

bool LineIsBudgeted() { return t_scoped && (t_source == nullptr || !t_source->IsTrustedForLog()); }

// The service itself, the source of its decisions.
struct ServiceSource : ILogSource {
    bool IsTrustedForLog() const override { return true; }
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

// A long reply is logged whole: it is copied only when it holds a control character. The
// bytes written.
size_t WriteEscaped(FILE* file, const char* text, size_t size)
{
    if (NeedsEscape(text, size)) {
        const std::string escaped = CKRLog::EscapeControl(std::string(text, size));
        return fwrite(escaped.data(), 1, escaped.size(), file);
    }
    return fwrite(text, 1, size, file);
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
    state.size = state.open ? state.held.st_size : 0;
    state.openPath = state.fileName;
    return state.open;
}

// The open file, or a new one when the open one has reached the bound and could be moved aside.
FILE* OpenBoundedLogFile(LogState& state)
{
    FILE* file = OpenLogFile(state);
    if (!file || state.size < CKRLog::nFileSizeBound)
        return file;
    if (std::rename(state.fileName.c_str(), (state.fileName + ".1").c_str()) != 0)
        return file;
    fclose(file);
    state.open = nullptr;
    return OpenLogFile(state);
}

// Writes one line; called under the state's section.
void WriteLine(LogState& state, const std::string& head, const char* tail, size_t size)
{
    char stamp[20] = {0};
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    strftime(stamp, sizeof(stamp), "%Y-%m-%d %X", &local);

    FILE* file = OpenBoundedLogFile(state);
    if (!file)
        return;
    size_t written = fwrite(stamp, 1, strlen(stamp), file);
    written += fwrite("  -  ", 1, 5, file);
    written += WriteEscaped(file, head.data(), head.size());
    if (size != 0)
        written += WriteEscaped(file, tail, size);
    written += fwrite("\n", 1, 1, file);
    fflush(file);
    state.size += static_cast<long long>(written);
}

// The line that says how many lines of sources not trusted were dropped; under the section.
void ReportDropped(LogState& state, CLogLineBudget::Clock::time_point now)
{
    const CLogLineBudget::DroppedReport report = state.budget.TakeDueReport(now);
    if (report.lines == 0)
        return;
    WriteLine(state,
              "Lines of connections not authorised yet dropped in the last " + std::to_string(report.seconds) +
                  " seconds: " + std::to_string(report.lines),
              nullptr, 0);
}
} // namespace

CKRLog::SourceScope::SourceScope(const ILogSource* source) : m_pPrevious(t_source), m_bPreviousActive(t_scoped)
{
    t_source = source;
    t_scoped = true;
}

CKRLog::SourceScope::~SourceScope()
{
    t_source = m_pPrevious;
    t_scoped = m_bPreviousActive;
}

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
    // The budget counts a line as long as its stamp and separator too.
    const CLogLineBudget::Clock::time_point now = CLogLineBudget::Clock::now();
    const bool kept = !LineIsBudgeted() || state.budget.Take(now, 25 + head.size() + size);
    ReportDropped(state, now);
    if (kept)
        WriteLine(state, head, tail, size);
}

void CKRLog::LogDecision(const std::string& message)
{
    static const ServiceSource service;
    const SourceScope scope(&service);
    LogData(message);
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
