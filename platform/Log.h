#pragma once
#include <string>

// What the lines of a thread are written for; the log asks it at every line.
class ILogSource {
public:
    // False while the source is not trusted yet (a connection before its authorisation).
    virtual bool IsTrustedForLog() const = 0;

protected:
    ~ILogSource() = default;
};

// The process log: one time-stamped line per call, appended to a file beside the executable.
class CKRLog {
public:
    // Most bytes of a text from a peer that a line carries (BoundedPeerText).
    static constexpr size_t nPeerTextLimit = 1024;
    // Most bytes of a message that one line carries; a longer one ends with "... (N bytes more)".
    static constexpr size_t nLineLimit = 64 * 1024;
    // A log file that holds this many bytes is moved to its name with pszMovedSuffix appended
    // (a name logrotate leaves alone; the service's own copy there is replaced) before the next
    // line, which goes to a new file. Where the move fails the file is emptied instead, and
    // where that fails too its lines are dropped until the file is moved or removed. One line
    // says which was done.
    static constexpr long long nFileSizeBound = 64LL << 20;
    static constexpr const char* pszMovedSuffix = ".old";

    // Lines written on this thread while the scope lasts are for the source; none stands for a
    // source never trusted. The lines of sources not trusted share one budget (CLogLineBudget):
    // beyond it they are dropped, and once a minute a line says how many were. Scopes nest.
    class SourceScope {
    public:
        explicit SourceScope(const ILogSource* source);
        ~SourceScope();
        SourceScope(const SourceScope&) = delete;
        SourceScope& operator=(const SourceScope&) = delete;

    private:
        const ILogSource* m_pPrevious;
        bool m_bPreviousActive;
    };

    static void SetLogFileName(const std::string& path);
    // Control characters of the message are written escaped (line feed as "\n", the others as
    // "\xNN"), so every call is exactly one line.
    static void LogData(const std::string& message);
    // One line of head followed by size bytes of tail, written as LogData writes head + tail
    // without joining them first (nLineLimit bounds the two together).
    static void LogData(const std::string& head, const char* tail, size_t size);
    // LogData for a line the service writes once for a decision it takes about peers (a
    // lock-out): kept whatever the budget of the thread's source.
    static void LogDecision(const std::string& message);
    // Counts that many requests of sources not trusted that were left unanswered; the line
    // that says how many lines were dropped says how many of those there were.
    static void CountUnanswered(unsigned long count);
    // LogData at most once a second for one cause; the next line written for that cause ends
    // with how many were dropped in between. Takes its own lock, not the log's.
    static void LogLimited(const std::string& cause, const std::string& message);
    // The first nPeerTextLimit bytes of a text a peer sent and, when it is longer, the length
    // of what the peer sent (totalLength, or the text's own length when that is 0).
    static std::string BoundedPeerText(const std::string& text, size_t totalLength = 0);
    // The text with its control characters escaped as LogData writes them.
    static std::string EscapeControl(const std::string& text);
    static bool IsOutputEnabled() { return true; }
    // The message without a leading XML declaration and the line feeds behind it.
    static std::string TrimXMLHeader(const std::string& message);
    // How many bytes of text that declaration and its line feeds take; 0 when there is none.
    static size_t XMLHeaderLength(const char* text, size_t size);
    // The file lines go to now (tests read it).
    static std::string FileName();
};
