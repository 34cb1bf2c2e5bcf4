#include "media/store/MainFolderStamp.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/vfs.h>

#include "media/store/FileSystemUuid.h"
#include "platform/AtomicFile.h"
#include "platform/KRSettings.h"
#include "platform/Log.h"

namespace fs = boost::filesystem;

namespace {

const char kRecordName[] = "MainFolderStamp.dat";
const std::size_t kMaxRecordBytes = 65536;

// The numbers of a record, each a decimal text ended by NUL.
bool ParseNumber(const std::string& text, std::size_t& at, unsigned long long& value)
{
    const std::size_t end = text.find('\0', at);
    if (end == std::string::npos || end == at || text.find_first_not_of("0123456789", at) != end)
        return false;
    errno = 0;
    value = std::strtoull(text.c_str() + at, nullptr, 10);
    at = end + 1;
    return errno == 0;
}

// The record's last field, a text ended by NUL at the end of the record; none in a record
// written before it was kept.
bool ParseLastText(const std::string& text, std::size_t& at, std::string& value)
{
    if (at == text.size())
        return true;
    const std::size_t end = text.find('\0', at);
    if (end == std::string::npos || end == at || end + 1 != text.size())
        return false;
    value = text.substr(at, end - at);
    at = end + 1;
    return true;
}

// The path as one text whatever its "." and ".." elements and trailing separators.
fs::path Normal(const fs::path& p)
{
    std::string text = p.lexically_normal().string();
    while (text.size() > 1 && (text.back() == '/' || (text.back() == '.' && text[text.size() - 2] == '/')))
        text.pop_back();
    return text;
}

} // namespace

bool CMainFolderStamp::Read(const fs::path& folder, Stamp& stamp)
{
    struct stat status;
    struct statfs system;
    if (stat(folder.c_str(), &status) != 0 || statfs(folder.c_str(), &system) != 0)
        return false;
    unsigned int id[2];
    static_assert(sizeof(id) == sizeof(system.f_fsid), "two ints of file system id");
    std::memcpy(id, &system.f_fsid, sizeof(id));
    stamp.folder = Normal(folder);
    stamp.fileSystem = static_cast<unsigned long long>(id[1]) << 32 | id[0];
    stamp.inode = status.st_ino;
    stamp.uuid = FileSystemUuid(folder.c_str(), status.st_dev);
    return true;
}

bool CMainFolderStamp::SameFolder(const Stamp& recorded, const Stamp& now)
{
    if (now.inode != recorded.inode)
        return false;
    if (!now.uuid.empty() && !recorded.uuid.empty())
        return now.uuid == recorded.uuid;
    return now.fileSystem == recorded.fileSystem;
}

void CMainFolderStamp::Load()
{
    if (m_bLoaded)
        return;
    m_bLoaded = true;
    const std::string path = CKRSettings::GetPathBesideConfigFile(kRecordName);
    std::ifstream file(path, std::ios::binary);
    if (path.empty() || !file)
        return;
    std::string text(kMaxRecordBytes + 1, '\0');
    file.read(&text[0], static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(file.gcount()));
    std::size_t at = text.find('\0');
    Stamp stamp;
    if (text.size() <= kMaxRecordBytes && at != std::string::npos && at > 0 && ParseNumber(text, ++at, stamp.fileSystem) &&
        ParseNumber(text, at, stamp.inode) && ParseLastText(text, at, stamp.uuid) && at == text.size()) {
        stamp.folder = text.substr(0, text.find('\0'));
        m_Recorded = stamp;
        m_bRecorded = true;
        return;
    }
    CKRLog::LogData("Storage folder record " + path + " can't be read; the folder is recorded again");
}

void CMainFolderStamp::Record(const Stamp& stamp)
{
    m_Recorded = stamp;
    m_bRecorded = true;
    const std::string path = CKRSettings::GetPathBesideConfigFile(kRecordName);
    if (path.empty())
        return;
    std::string text = stamp.folder.string();
    text += '\0';
    text += std::to_string(stamp.fileSystem);
    text += '\0';
    text += std::to_string(stamp.inode);
    text += '\0';
    if (!stamp.uuid.empty()) {
        text += stamp.uuid;
        text += '\0';
    }
    const int error = ReplaceFileAtomically(path, text);
    if (error != 0)
        CKRLog::LogData("Storage folder can't be recorded in " + path + ": " + std::strerror(error));
}

CMainFolderStamp::Presence CMainFolderStamp::Look(const fs::path& folder)
{
    Stamp now;
    if (!Read(folder, now))
        return eAbsent;
    std::lock_guard<std::mutex> lock(m_Mutex);
    Load();
    if (!m_bRecorded || m_Recorded.folder != now.folder) {
        Record(now);
        return eKnown;
    }
    if (!SameFolder(m_Recorded, now))
        return eOther;
    // The record follows the statfs id of the folder's mount now and takes a UUID read for the
    // first time (an older record has none); a recorded UUID stays where a look reads none.
    if (now.uuid.empty())
        now.uuid = m_Recorded.uuid;
    if (now.fileSystem != m_Recorded.fileSystem || now.uuid != m_Recorded.uuid)
        Record(now);
    return eKnown;
}

bool CMainFolderStamp::Take(const fs::path& folder)
{
    Stamp now;
    if (!Read(folder, now))
        return false;
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_bLoaded = true;
    Record(now);
    return true;
}
