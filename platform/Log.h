#pragma once
#include <string>

// The process log: one time-stamped line per call, appended to a file beside the executable.
class CKRLog {
public:
    static void SetLogFileName(const std::string& path);
    static void LogData(const std::string& message);
    static bool IsOutputEnabled() { return true; }
    // The message without a leading XML declaration and the line feeds behind it.
    static std::string TrimXMLHeader(const std::string& message);
    // The file lines go to now (tests read it).
    static std::string FileName();

private:
    static std::string m_strFileName;
    static bool m_bFileNameGenerated;
};
