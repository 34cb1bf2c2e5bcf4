#include "platform/Log.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sys/stat.h>
#include <unistd.h>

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
    // The open file is full and could be neither moved nor emptied.
    bool stuck = false;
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

// A long message is copied only when it holds a control character. The bytes written.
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
bool PathNamesOpenFile(const LogState& state)
{
    struct stat named;
    return state.open && state.fileName == state.openPath && stat(state.fileName.c_str(), &named) == 0 &&
           named.st_ino == state.held.st_ino && named.st_dev == state.held.st_dev;
}

FILE* OpenLogFile(LogState& state)
{
    if (PathNamesOpenFile(state))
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
    state.stuck = false;
    return state.open;
}

// The open file once it has reached the bound: moved aside and a new one opened, or emptied
// where the move fails; null where neither can be done (then state.stuck is set). What was done
// is put in note.
FILE* TurnFullLogFile(LogState& state, FILE* file, std::string& note)
{
    const std::string moved = state.fileName + CKRLog::pszMovedSuffix;
    note = "The log reached " + std::to_string(state.size) + " bytes and ";
    if (std::rename(state.fileName.c_str(), moved.c_str()) == 0) {
        fclose(file);
        state.open = nullptr;
        note += "was moved to " + moved;
        return OpenLogFile(state);
    }
    const int moveError = errno;
    note += "could not be moved to " + moved + " (" + std::strerror(moveError) + ")";
    // Moved by another meanwhile (logrotate): that copy is left whole.
    if (!PathNamesOpenFile(state)) {
        note += "; it was moved meanwhile";
        return OpenLogFile(state);
    }
    if (ftruncate(fileno(file), 0) == 0) {
        state.size = 0;
        note += "; it was emptied";
        return file;
    }
    const int emptyError = errno;
    note += " nor emptied (" + std::string(std::strerror(emptyError)) +
            "); its lines are dropped until it is moved or removed";
    state.stuck = true;
    return nullptr;
}

// Writes one line of head and tail, at most nLineLimit bytes of them; called under the section.
void WriteStamped(LogState& state, FILE* file, const std::string& head, const char* tail, size_t size)
{
    char stamp[20] = {0};
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    strftime(stamp, sizeof(stamp), "%Y-%m-%d %X", &local);

    const size_t headKept = std::min(head.size(), CKRLog::nLineLimit);
    const size_t tailKept = std::min(size, CKRLog::nLineLimit - headKept);
    const size_t left = head.size() - headKept + size - tailKept;
    size_t written = fwrite(stamp, 1, strlen(stamp), file);
    written += fwrite("  -  ", 1, 5, file);
    written += WriteEscaped(file, head.data(), headKept);
    if (tailKept != 0)
        written += WriteEscaped(file, tail, tailKept);
    if (left != 0) {
        const std::string more = "... (" + std::to_string(left) + " bytes more)";
        written += fwrite(more.data(), 1, more.size(), file);
    }
    written += fwrite("\n", 1, 1, file);
    fflush(file);
    state.size += static_cast<long long>(written);
}

// Writes one line to the log, turning a full one first; called under the state's section.
void WriteLine(LogState& state, const std::string& head, const char* tail, size_t size)
{
    // A stuck file that was moved or removed meanwhile is left for a new one.
    FILE* file = OpenLogFile(state);
    if (!file || state.stuck)
        return;
    if (state.size >= CKRLog::nFileSizeBound) {
        std::string note;
        FILE* turned = TurnFullLogFile(state, file, note);
        if (!turned) {
            // A file that could be neither moved nor emptied still takes the line that says so.
            if (state.stuck)
                WriteStamped(state, file, note, nullptr, 0);
            return;
        }
        WriteStamped(state, turned, note, nullptr, 0);
        file = turned;
    }
    WriteStamped(state, file, head, tail, size);
}

// The line that says how many lines of sources not trusted were dropped; under the section.
void ReportDropped(LogState& state, CLogLineBudget::Clock::time_point now)
{
    const CLogLineBudget::DroppedReport report = state.budget.TakeDueReport(now);
    if (report.lines == 0 && report.unanswered == 0)
        return;
    std::string line = "Lines of connections not authorised yet dropped in the last " +
                       std::to_string(report.seconds) + " seconds: " + std::to_string(report.lines);
    if (report.unanswered != 0)
        line += "; requests not answered: " + std::to_string(report.unanswered);
    WriteLine(state, line, nullptr, 0);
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

void CKRLog::CountUnanswered(unsigned long count)
{
    LogState& state = State();
    utils::CAutoLock lock(state.section);
    const CLogLineBudget::Clock::time_point now = CLogLineBudget::Clock::now();
    state.budget.CountUnanswered(now, count);
    ReportDropped(state, now);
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
