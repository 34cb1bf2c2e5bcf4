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
#include "platform/Functions.h"
#include "platform/Log.h"

namespace fs = boost::filesystem;
namespace pt = boost::property_tree;

std::unordered_map<std::string, CFileHashes::FileHashMap> CFileHashes::m_mapHashes(11);
fs::path CFileHashes::m_ConfigFilePath;
utils::CAutoSection CFileHashes::m_mutex;
bool CFileHashes::m_bTransactionOpened = false;
bool CFileHashes::m_bInitialized = false;

namespace {

// The store needs three levels; the XML reader recurses per level and must not be handed
// thousands of them.
const size_t kMaxNesting = 32;

// Deepest element nesting of an XML text, or kMaxNesting + 1 for what this store never holds
// (a document type declaration, an unterminated construct).
size_t ElementNesting(const std::string& text)
{
    const size_t refused = kMaxNesting + 1;
    size_t depth = 0;
    size_t deepest = 0;
    size_t at = 0;
    static const char* const skipped[][2] = {{"<!--", "-->"}, {"<![CDATA[", "]]>"}, {"<?", "?>"}};
    while ((at = text.find('<', at)) != std::string::npos) {
        bool skip = false;
        for (const auto& construct : skipped) {
            const size_t openLength = std::strlen(construct[0]);
            if (text.compare(at, openLength, construct[0]) != 0)
                continue;
            at = text.find(construct[1], at + openLength);
            if (at == std::string::npos)
                return refused;
            at += std::strlen(construct[1]);
            skip = true;
            break;
        }
        if (skip)
            continue;
        if (text.compare(at, 2, "<!") == 0)
            return refused;
        if (text.compare(at, 2, "</") == 0) {
            if (depth > 0)
                --depth;
            ++at;
            continue;
        }
        char quote = 0;
        size_t end = at + 1;
        for (; end < text.size(); ++end) {
            const char c = text[end];
            if (quote) {
                if (c == quote)
                    quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '>') {
                break;
            }
        }
        if (end >= text.size())
            return refused;
        if (text[end - 1] != '/' && ++depth > deepest)
            deepest = depth;
        at = end + 1;
    }
    return deepest;
}

bool WriteAll(int fd, const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t written = write(fd, bytes.data() + done, bytes.size() - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        done += static_cast<size_t>(written);
    }
    return true;
}

// The bytes reach path whole or not at all: written to a temporary file beside it, synced,
// and renamed over it.
bool ReplaceFileContent(const fs::path& path, const std::string& bytes)
{
    const std::string tmp = path.string() + ".tmp";
    const int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        CKRLog::LogData("Can't open " + tmp + " for writing: " + std::strerror(errno));
        return false;
    }
    bool written = WriteAll(fd, bytes) && fsync(fd) == 0;
    int error = errno;
    if (close(fd) != 0 && written) {
        written = false;
        error = errno;
    }
    if (written && std::rename(tmp.c_str(), path.c_str()) != 0) {
        written = false;
        error = errno;
    }
    if (!written) {
        CKRLog::LogData("Can't write " + path.string() + ": " + std::strerror(error));
        unlink(tmp.c_str());
        return false;
    }
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    const int folderFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd >= 0) {
        fsync(folderFd);
        close(folderFd);
    }
    return true;
}

} // namespace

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
    if (m_bInitialized)
        return;
    m_bInitialized = true;
    m_ConfigFilePath = CFileSurveyor::PathFromWide(path);
    LoadConfiguration();
}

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
    if (ElementNesting(text) > kMaxNesting) {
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
            const std::string hash = file.second.get<std::string>("<xmlattr>.hash", "");
            const std::string path = file.second.get<std::string>("<xmlattr>.path", strUnknownFileName);
            AddFile(mac, fs::path(utf16_to_utf8(utf8_to_utf16(path))), hash);
        }
    }
    return true;
}

bool CFileHashes::SaveConfiguration()
{
    utils::CAutoLock lock(m_mutex);
    pt::ptree document;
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
    m_mapHashes[mac].emplace(KeyOf(relativePath), hash);
    return true;
}

bool CFileHashes::ReplaceFile(const std::string& mac, const fs::path& relativePath, const std::string& hash)
{
    utils::CAutoLock lock(m_mutex);
    m_mapHashes[mac][KeyOf(relativePath)] = hash;
    return true;
}

std::string CFileHashes::GetHashForFile(const std::string& mac, const fs::path& relativePath,
                                        const fs::path& absolutePath)
{
    utils::CAutoLock lock(m_mutex);
    FileHashMap& files = m_mapHashes[mac];
    const std::string key = KeyOf(relativePath);
    const FileHashMap::const_iterator found = files.find(key);
    if (found != files.end())
        return found->second;
    std::string hash;
    if (!CFileSurveyor::CalculateSHA256(absolutePath, hash, true))
        return std::string();
    files.emplace(key, hash);
    return hash;
}
