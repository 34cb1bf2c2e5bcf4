/*
 * Derives the service's file locations. System paths sit under an install prefix read once from
 * the environment; the prefix is empty when unset, so those paths start at the root. Local files
 * sit beside the running executable.
 */
#include <cstdlib>
#include <fstream>
#include <unistd.h>

#include "platform/BrennickCrossPlatform.h"
#include "platform/Functions.h"

const std::string& GetInstallPrefix()
{
    // The variable is read on the first call only, so later changes to the environment are not
    // seen.
    static const std::string prefix = [] {
        const char* value = std::getenv("KORVELSYNC_PREFIX");
        return std::string(value ? value : "");
    }();
    return prefix;
}

const wchar_t* GetAllUsersApplicationPath()
{
    static const std::wstring path = utf8_to_utf16(GetInstallPrefix() + "/etc/korvelsync");
    return path.c_str();
}

std::string GetPidFilePath()
{
    // With a prefix of /opt/x, the pid file goes under /opt/x/run/ with the same file name.
    return GetInstallPrefix().empty() ? "/var/run/korvelsync.pid" : GetInstallPrefix() + "/run/korvelsync.pid";
}

std::wstring GetDefaultMainFolderPathW()
{
    return utf8_to_utf16(GetInstallPrefix() + "/media/" + "KORVELSyncStorage" + "/");
}

std::string GetExecutablePath()
{
    char buffer[4096];
    // readlink does not terminate the buffer, so the string is built from the returned length; a
    // failure gives an empty path.
    ssize_t length = readlink("/proc/self/exe", buffer, sizeof(buffer));
    if (length <= 0)
        return std::string();
    return std::string(buffer, static_cast<size_t>(length));
}

std::string NormalizePath(const std::string& path)
{
    std::string result = path;
    for (char& c : result)
        if (c == '\\')
            c = '/';
    return result;
}

std::string GenerateLocalFileFullName(const std::string& name)
{
    std::string directory = NormalizePath(GetExecutablePath());
    size_t slash = directory.rfind('/');
    // The trailing slash is kept. For example, /srv/bin/app gives /srv/bin/ and the name is
    // appended; with no slash, the name stands alone.
    directory = slash == std::string::npos ? std::string() : directory.substr(0, slash + 1);
    return directory + name;
}

std::string GenerateWebFullName(const std::string& name) { return GenerateLocalFileFullName(name); }

std::string GetFirstRunMarkerPath() { return GenerateWebFullName("www/fr.dat"); }

std::wstring MakeClearPath(const std::wstring& path)
{
    std::wstring result = path;
    ReplaceAll(result, L":nopm:", L"");
    return result;
}

void EnterDebugMode()
{
    std::ifstream file(GenerateLocalFileFullName("krTimeout.dbg"));
    if (!file)
        return;
    unsigned long seconds = 0;
    if (!(file >> seconds))
        return;
    // The file holds a whole number of seconds, capped at 20; a missing or unreadable file means
    // no pause.
    DoSleep(seconds > 20 ? 20000 : static_cast<int>(seconds * 1000));
}
