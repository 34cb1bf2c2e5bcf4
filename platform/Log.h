#pragma once
#include <string>

// The process log: one time-stamped line per call, appended to a file beside the executable.
class CKRLog {
public:
    // Most bytes of a text from a peer that a line carries (BoundedPeerText).
    static constexpr size_t nPeerTextLimit = 1024;

    static void SetLogFileName(const std::string& path);
    // Control characters of the message are written escaped (line feed as "\n", the others as
    // "\xNN"), so every call is exactly one line.
    static void LogData(const std::string& message);
    // One line of head followed by size bytes of tail, written as LogData writes head + tail
    // without joining them first.
    static void LogData(const std::string& head, const char* tail, size_t size);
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
