/*
 * Keeps a process-wide store of file hashes for each device MAC, keyed by a normalized relative
 * path and persisted as XML. Initialize sets the store path once and loads it. GetHashForFile
 * returns a stored hash or computes SHA-256 and stores it, while AddFile and ReplaceFile edit the
 * map, and Commit or SaveConfiguration write the whole map back. All state is static. Each method
 * takes m_mutex, and Initialize, LoadConfiguration and Commit call locking methods while holding
 * it, so the code relies on the lock letting the same thread lock again.
 */
#include "media/FileHashes.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <locale>
#include <sstream>
#include <unistd.h>

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include "media/FileSurveyor.h"
#include "media/SharedConstants.h"
#include "platform/AtomicFile.h"
#include "platform/Functions.h"
#include "platform/Log.h"
#include "platform/XMLNesting.h"

namespace fs = boost::filesystem;
namespace pt = boost::property_tree;

// Keyed by MAC; each FileHashMap maps a KeyOf path to its hash text.
std::unordered_map<std::string, CFileHashes::FileHashMap> CFileHashes::m_mapHashes(11);
fs::path CFileHashes::m_ConfigFilePath;
utils::CAutoSection CFileHashes::m_mutex;
bool CFileHashes::m_bTransactionOpened = false;
bool CFileHashes::m_bInitialized = false;

namespace {

// The store needs three levels; the XML reader recurses per level and must not be handed
// thousands of them.
const int kMaxNesting = 32;

bool ReplaceFileContent(const fs::path& path, const std::string& bytes)
{
    const int error = ReplaceFileAtomically(path.string(), bytes);
    if (error != 0)
        CKRLog::LogData("Can't write " + path.string() + ": " + std::strerror(error));
    return error == 0;
}

} // namespace

// Joins the path elements with single '/' separators, independent of how the path was spelled. A
// root element already ending in '/' gets no second one, so "/x" stays "/x", and elements a, b,
// c.mp3 give a/b/c.mp3.
std::string CFileHashes::KeyOf(const fs::path& relativePath)
{
    std::string key;
    for (const fs::path& element : relativePath) {
        if (!key.empty() && key.back() != '/')
            key += '/';
        key += element.string();
    }
    return key;
}

void CFileHashes::Initialize(const std::wstring& path)
{
    utils::CAutoLock lock(m_mutex);
    // Only the first call sets the path and loads; later calls, even with another path, do
    // nothing.
    if (m_bInitialized)
        return;
    m_bInitialized = true;
    m_ConfigFilePath = CFileSurveyor::PathFromWide(path);
    LoadConfiguration();
}

// Always returns true: an unreadable or damaged store is logged and loads nothing, keeping
// whatever the map already holds.
bool CFileHashes::LoadConfiguration()
{
    utils::CAutoLock lock(m_mutex);
    std::ifstream in(m_ConfigFilePath.c_str(), std::ios::binary);
    if (!in)
        return true;
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        CKRLog::LogData("Can't read " + m_ConfigFilePath.string() + "; the hash store starts empty");
        return true;
    }
    if (!XMLNestingWithin(text.data(), text.size(), kMaxNesting)) {
        CKRLog::LogData("Damaged " + m_ConfigFilePath.string() + " (nesting); the hash store starts empty");
        return true;
    }
    pt::ptree document;
    try {
        std::istringstream stream(text);
        stream.imbue(std::locale::classic());
        pt::read_xml(stream, document, pt::xml_parser::trim_whitespace);
    } catch (const pt::xml_parser_error& e) {
        CKRLog::LogData("Damaged " + m_ConfigFilePath.string() + " (" + e.what() + "); the hash store starts empty");
        return true;
    }
    const pt::ptree* root = nullptr;
    for (const pt::ptree::value_type& child : document) {
        if (child.first == "<xmlcomment>")
            continue;
        if (child.first != "Root") {
            CKRLog::LogData("Damaged " + m_ConfigFilePath.string() + " (no Root); the hash store starts empty");
            return true;
        }
        root = &child.second;
        break;
    }
    if (!root)
        return true;
    for (const pt::ptree::value_type& device : *root) {
        if (device.first != "Device")
            continue;
        const std::string mac = device.second.get<std::string>("<xmlattr>.mac", "");
        for (const pt::ptree::value_type& file : device.second) {
            if (file.first != "File")
                continue;
            // A File without a hash attribute stores an empty hash; one without a path uses
            // strUnknownFileName.
            const std::string hash = file.second.get<std::string>("<xmlattr>.hash", "");
            const std::string path = file.second.get<std::string>("<xmlattr>.path", strUnknownFileName);
            // AddFile does not overwrite, so an entry already in the map, or an earlier duplicate
            // in the file, wins.
            AddFile(mac, fs::path(utf16_to_utf8(utf8_to_utf16(path))), hash);
        }
    }
    return true;
}

bool CFileHashes::SaveConfiguration()
{
    utils::CAutoLock lock(m_mutex);
    pt::ptree document;
    // Every device in the map is written, even one with no files. Iteration order of the unordered
    // maps is unspecified, so element order can differ between saves.
    pt::ptree& root = document.put_child("Root", pt::ptree());
    for (const auto& device : m_mapHashes) {
        pt::ptree& deviceNode = root.add_child("Device", pt::ptree());
        deviceNode.put("<xmlattr>.mac", device.first);
        for (const auto& file : device.second) {
            pt::ptree& fileNode = deviceNode.add_child("File", pt::ptree());
            fileNode.put("<xmlattr>.path", file.first);
            fileNode.put("<xmlattr>.hash", file.second);
        }
    }
    std::ostringstream text;
    text.imbue(std::locale::classic());
    try {
        pt::write_xml(text, document, pt::xml_writer_settings<std::string>(' ', 0, "utf-8"));
    } catch (const pt::xml_parser_error& e) {
        CKRLog::LogData(std::string("Can't build the hash store: ") + e.what());
        return false;
    }
    return ReplaceFileContent(m_ConfigFilePath, text.str());
}

bool CFileHashes::Commit()
{
    utils::CAutoLock lock(m_mutex);
    m_bTransactionOpened = false;
    // Returns whether the whole store was written.
    return SaveConfiguration();
}

void CFileHashes::StartTransaction()
{
    utils::CAutoLock lock(m_mutex);
    m_bTransactionOpened = true;
}

bool CFileHashes::AddFile(const std::string& mac, const fs::path& relativePath, const std::string& hash)
{
    utils::CAutoLock lock(m_mutex);
    // emplace keeps an existing hash for this key; the result is true either way.
    m_mapHashes[mac].emplace(KeyOf(relativePath), hash);
    return true;
}

bool CFileHashes::ReplaceFile(const std::string& mac, const fs::path& relativePath, const std::string& hash)
{
    utils::CAutoLock lock(m_mutex);
    // Overwrites any existing hash, unlike AddFile.
    m_mapHashes[mac][KeyOf(relativePath)] = hash;
    return true;
}

std::string CFileHashes::GetHashForFile(const std::string& mac, const fs::path& relativePath,
                                        const fs::path& absolutePath)
{
    utils::CAutoLock lock(m_mutex);
    // operator[] creates an empty map for an unknown MAC as a side effect.
    FileHashMap& files = m_mapHashes[mac];
    const std::string key = KeyOf(relativePath);
    const FileHashMap::const_iterator found = files.find(key);
    if (found != files.end())
        return found->second;
    std::string hash;
    // A failed hash returns empty and stores nothing, so the next call tries again. A success is
    // kept only in memory until the store is saved.
    if (!CFileSurveyor::CalculateSHA256(absolutePath, hash, true))
        return std::string();
    files.emplace(key, hash);
    return hash;
}
