#include "platform/Log.h"

#include <cctype>
#include <cstdio>
#include <ctime>

#include "platform/Functions.h"
#include "platform/utils.h"

namespace {
utils::CAutoSection g_Section;
const std::string kXmlDeclaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";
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

    FILE* file = fopen(m_strFileName.c_str(), "ab");
    if (!file)
        return;
    std::string line = stamp;
    line += "  -  ";
    line += EscapeControl(message);
    line += '\n';
    fwrite(line.data(), 1, line.size(), file);
    fflush(file);
    fclose(file);
}

std::string CKRLog::TrimXMLHeader(const std::string& message)
{
    const size_t n = kXmlDeclaration.size();
    if (message.size() < n)
        return message;
    for (size_t i = 0; i < n; ++i) {
        if (std::toupper(static_cast<unsigned char>(message[i])) !=
            std::toupper(static_cast<unsigned char>(kXmlDeclaration[i])))
            return message;
    }
    size_t start = n;
    while (start < message.size() && message[start] == '\n')
        ++start;
    return message.substr(start);
}
