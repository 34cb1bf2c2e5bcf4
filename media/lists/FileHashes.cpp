/*
 * Holds the hash store: a map from MAC to that device's path-to-hash map, all under m_mutex, with
 * hashes.cfg as its saved copy. Loading feeds the file's entries through AddFile. AddFile,
 * ReplaceFile and GetHashForFile change the maps and set m_bChanged. Commit saves at once,
 * CommitLater leaves the save to the background saver, and SavePending saves only when m_bChanged
 * is set. A save builds the whole text under m_mutex and writes it outside that lock.
 */
#include "media/lists/FileHashes.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <locale>
#include <sstream>
#include <unistd.h>


#include "media/lists/DeviceFilesXml.h"
#include "media/store/FileSurveyor.h"
#include "media/store/PathElements.h"
#include "media/SharedConstants.h"
#include "platform/Functions.h"
#include "platform/LaterSave.h"
#include "platform/Log.h"

namespace fs = boost::filesystem;

std::pmr::unsynchronized_pool_resource CFileHashes::m_Pool;
std::unordered_map<std::string, CFileHashes::FileHashMap> CFileHashes::m_mapHashes(11);
fs::path CFileHashes::m_ConfigFilePath;
utils::CAutoSection CFileHashes::m_mutex;
bool CFileHashes::m_bTransactionOpened = false;
bool CFileHashes::m_bInitialized = false;
bool CFileHashes::m_bChanged = false;
utils::CAutoSection CFileHashes::m_SaveMutex;

void CFileHashes::Initialize(const std::wstring& path)
{
    utils::CAutoLock lock(m_mutex);
    if (m_bInitialized)
        return;
    // The flag is set before loading, so a failed or damaged load is not repeated by a later call.
    m_bInitialized = true;
    m_ConfigFilePath = CFileSurveyor::PathFromWide(path);
    LoadConfiguration();
}

bool CFileHashes::LoadConfiguration()
{
    utils::CAutoLock lock(m_mutex);
    // Entries go through AddFile, so a path listed twice keeps its first hash, and loaded entries
    // set m_bChanged just like new ones.
    ReadDeviceFilesXml(m_ConfigFilePath, "the hash store starts empty",
                       [](const std::string& mac, const XmlAttributes& file) {
                           const std::string hash = AttributeOr(file, "hash", "");
                           // A File without a path is stored under strUnknownFileName; one without
                           // a hash gets an empty hash.
                           const std::string path = AttributeOr(file, "path", strUnknownFileName);
                           AddFile(mac, fs::path(utf16_to_utf8(utf8_to_utf16(path))), hash);
                       });
    return true;
}

bool CFileHashes::SaveConfiguration()
{
    // Saves run one at a time, so that an older picture of the store never lands last; the
    // store itself is locked only while its picture is taken.
    utils::CAutoLock saving(m_SaveMutex);
    std::string text;
    fs::path path;
    {
        utils::CAutoLock lock(m_mutex);
        CDeviceFilesXmlText document;
        // Devices and files come out in the maps' iteration order, not in the order they were
        // added.
        for (const auto& device : m_mapHashes) {
            document.StartDevice(device.first);
            for (const auto& file : device.second)
                document.AddFile("path", file.first, "hash", file.second);
        }
        text = document.Finish();
        path = m_ConfigFilePath;
        // The flag is cleared with the picture taken. A change made while the disk is written sets
        // it again, and a failed write sets it back, so SavePending tries again.
        m_bChanged = false;
    }
    if (WriteDeviceFilesXml(path, text))
        return true;
    utils::CAutoLock lock(m_mutex);
    m_bChanged = true;
    return false;
}

bool CFileHashes::Commit()
{
    utils::CAutoLock lock(m_mutex);
    m_bTransactionOpened = false;
    return SaveConfiguration();
}

void CFileHashes::CommitLater()
{
    {
        utils::CAutoLock lock(m_mutex);
        m_bTransactionOpened = false;
        if (!m_bChanged)
            return;
    }
    // SaveWhenChanged checks m_bChanged again when it runs, so a save done in the meantime makes
    // it do nothing.
    CLaterSave::Schedule(&SaveWhenChanged, 0);
}

bool CFileHashes::SavePending()
{
    {
        utils::CAutoLock lock(m_mutex);
        if (!m_bChanged)
            return true;
    }
    return SaveConfiguration();
}

void CFileHashes::SaveWhenChanged() { SavePending(); }

void CFileHashes::StartTransaction()
{
    utils::CAutoLock lock(m_mutex);
    m_bTransactionOpened = true;
}

CFileHashes::FileHashMap& CFileHashes::FilesOf(const std::string& mac)
{
    const auto found = m_mapHashes.find(mac);
    if (found != m_mapHashes.end())
        return found->second;
    // A new device map allocates from m_Pool, as its entries do.
    return m_mapHashes.emplace(mac, FileHashMap(&m_Pool)).first->second;
}

bool CFileHashes::AddFile(const std::string& mac, const fs::path& relativePath, const std::string& hash)
{
    utils::CAutoLock lock(m_mutex);
    FileHashMap& files = FilesOf(mac);
    // Only a new key sets m_bChanged; an existing entry is left as it is.
    if (files.emplace(std::pmr::string(PathKey(relativePath), &m_Pool), std::pmr::string(hash, &m_Pool)).second)
        m_bChanged = true;
    return true;
}

bool CFileHashes::ReplaceFile(const std::string& mac, const fs::path& relativePath, const std::string& hash)
{
    utils::CAutoLock lock(m_mutex);
    FileHashMap& files = FilesOf(mac);
    const auto entry = files.try_emplace(std::pmr::string(PathKey(relativePath), &m_Pool), hash);
    // Recording the same hash again leaves m_bChanged untouched, so no save follows.
    if (entry.second || std::string_view(entry.first->second) != hash) {
        entry.first->second.assign(hash);
        m_bChanged = true;
    }
    return true;
}

std::string CFileHashes::GetHashForFile(const std::string& mac, const fs::path& relativePath,
                                        const fs::path& absolutePath)
{
    utils::CAutoLock lock(m_mutex);
    FileHashMap& files = FilesOf(mac);
    // The key is built in the pool so that it can be moved into the map on a miss.
    std::pmr::string key(PathKey(relativePath), &m_Pool);
    const FileHashMap::const_iterator found = files.find(key);
    if (found != files.end())
        return std::string(found->second);
    std::string hash;
    // The file is read while m_mutex is held, so every other store call waits for the hash. A
    // failed hash records nothing, so the next call tries again.
    if (!CFileSurveyor::CalculateSHA256(absolutePath, hash, true))
        return std::string();
    files.emplace(std::move(key), std::pmr::string(hash, &m_Pool));
    m_bChanged = true;
    return hash;
}
