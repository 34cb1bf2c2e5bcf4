#include "media/store/MainFolderStamp.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/vfs.h>

#include "media/store/FileSystemUuid.h"
#include "media/store/MainFolderMark.h"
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

// The texts that end a record: none (a record of the oldest form), the UUID, or the UUID (empty
// where none was read) and the mark's id; each ended by NUL.
bool ParseTexts(const std::string& text, std::size_t at, std::string& uuid, std::string& mark)
{
    if (at == text.size())
        return true;
    const std::size_t end = text.find('\0', at);
    if (end == std::string::npos)
        return false;
    uuid = text.substr(at, end - at);
    if (end + 1 == text.size())
        return !uuid.empty();
    const std::size_t last = text.find('\0', end + 1);
    if (last == std::string::npos || last + 1 != text.size())
        return false;
    mark = text.substr(end + 1, last - end - 1);
    return IsMainFolderMarkId(mark);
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
    stamp.mark = ReadMainFolderMark(folder);
    return true;
}

bool CMainFolderStamp::SameFolder(const Stamp& recorded, const Stamp& now)
{
    if (now.inode != recorded.inode)
        return false;
    if (!recorded.mark.empty())
        return now.mark == recorded.mark;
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
        ParseNumber(text, at, stamp.inode) && ParseTexts(text, at, stamp.uuid, stamp.mark)) {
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
    if (!stamp.uuid.empty() || !stamp.mark.empty()) {
        text += stamp.uuid;
        text += '\0';
    }
    if (!stamp.mark.empty()) {
        text += stamp.mark;
        text += '\0';
    }
    const int error = ReplaceFileAtomically(path, text);
    if (error != 0)
        CKRLog::LogData("Storage folder can't be recorded in " + path + ": " + std::strerror(error));
}

void CMainFolderStamp::Mark(const fs::path& folder, Stamp& stamp)
{
    m_bMarkTried = true;
    if (stamp.mark.empty())
        stamp.mark = WriteMainFolderMark(folder);
}

CMainFolderStamp::Presence CMainFolderStamp::Look(const fs::path& folder)
{
    // One look at a time, so that none reads the folder before another has marked it.
    std::lock_guard<std::mutex> lock(m_Mutex);
    Stamp now;
    if (!Read(folder, now))
        return eAbsent;
    Load();
    if (!m_bRecorded || m_Recorded.folder != now.folder) {
        Mark(folder, now);
        Record(now);
        return eKnown;
    }
    if (!SameFolder(m_Recorded, now))
        return eOther;
    // A record without a mark (an older one, or a folder that could not be marked) marks the
    // folder that it finds; it follows the statfs id of the folder's mount now and takes a UUID
    // read for the first time. A recorded UUID stays where a look reads none.
    if (now.mark.empty() && !m_bMarkTried)
        Mark(folder, now);
    if (now.uuid.empty())
        now.uuid = m_Recorded.uuid;
    if (now.fileSystem != m_Recorded.fileSystem || now.uuid != m_Recorded.uuid || now.mark != m_Recorded.mark)
        Record(now);
    return eKnown;
}

bool CMainFolderStamp::Take(const fs::path& folder)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    Stamp now;
    if (!Read(folder, now))
        return false;
    m_bLoaded = true;
    Mark(folder, now);
    Record(now);
    return true;
}
