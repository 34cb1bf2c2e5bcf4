#include "platform/Log.h"

#include <cctype>
#include <cstdio>
#include <ctime>
#include <sys/stat.h>

#include "platform/Functions.h"
#include "platform/utils.h"

namespace {
utils::CAutoSection g_Section;
const std::string kXmlDeclaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";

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
// file (moved, deleted or another path set). Called under g_Section.
FILE* OpenLogFile(const std::string& path)
{
    static FILE* open = nullptr;
    static std::string openPath;
    static struct stat held;
    struct stat named;
    if (open && path == openPath && stat(path.c_str(), &named) == 0 && named.st_ino == held.st_ino &&
        named.st_dev == held.st_dev)
        return open;
    if (open)
        fclose(open);
    open = fopen(path.c_str(), "abe");
    if (open && fstat(fileno(open), &held) != 0) {
        fclose(open);
        open = nullptr;
    }
    openPath = path;
    return open;
}
} // namespace

std::string CKRLog::m_strFileName;
bool CKRLog::m_bFileNameGenerated = false;

void CKRLog::SetLogFileName(const std::string& path)
{
    utils::CAutoLock lock(g_Section);
    m_strFileName = path;
    m_bFileNameGenerated = true;
}

std::string CKRLog::FileName()
{
    utils::CAutoLock lock(g_Section);
    return m_strFileName;
}

void CKRLog::LogData(const std::string& message)
{
    LogData(message, nullptr, 0);
}

void CKRLog::LogData(const std::string& head, const char* tail, size_t size)
{
    utils::CAutoLock lock(g_Section);
    if (!IsOutputEnabled())
        return;
    if (!m_bFileNameGenerated) {
        m_strFileName = GenerateLocalFileFullName("KRZadivUzed.log");
        m_bFileNameGenerated = true;
    }

    char stamp[20] = {0};
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    strftime(stamp, sizeof(stamp), "%Y-%m-%d %X", &local);

    FILE* file = OpenLogFile(m_strFileName);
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
    const size_t n = kXmlDeclaration.size();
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
