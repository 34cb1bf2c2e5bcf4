/*
 * Tracks which files have been shown for each device MAC, with their last modification date, in an
 * XML list file. Initialize sets the list path and loads it, and loaded entries start unseen.
 * IsAlreadyBrowsed marks each file met in a scan as seen and reports whether its date is
 * unchanged. Save writes only seen entries, so files not met since loading drop out of the list.
 * Each instance holds its own map, and nothing in this code takes a lock.
 */
#include "media/FileListBrowsed.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <locale>
#include <sstream>
#include <stdlib.h>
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

namespace {

// Root, Device, File and its attributes: a list never nests deeper than this.
const int kMaxListNesting = 32;

bool WriteFileAtomically(const fs::path& path, const std::string& bytes)
{
    const int error = ReplaceFileAtomically(path.string(), bytes);
    if (error != 0)
        CKRLog::LogData("Can't write " + path.string() + ": " + std::strerror(error));
    return error == 0;
}

} // namespace

CFileListBrowsed::CFileListBrowsed() : m_mapBrowsed(11)
{
    m_mapBrowsed.max_load_factor(1.0f);
}

// Joins the path elements with single '/' separators; a root element already ending in '/' gets no
// second one.
std::string CFileListBrowsed::KeyOf(const fs::path& path)
{
    std::string key;
    for (const fs::path& element : path) {
        if (!key.empty() && key.back() != '/')
            key += '/';
        key += element.string();
    }
    return key;
}

std::wstring CFileListBrowsed::ComposePathByMAC(const std::string& mac)
{
    // Colons become dashes, so "aa:bb" gives "aa-bb.dat".
    std::wstring name = utf8_to_utf16(mac) + L".dat";
    ReplaceAll(name, L":", L"-");
    return name;
}

std::wstring CFileListBrowsed::GetListFilePathByMAC(const std::string& mac)
{
    const std::wstring name = ComposePathByMAC(mac);
    // When CFileSurveyor::IsFolderName refuses the composed name, the result is an empty path
    // after a log line, and the caller gets no list file.
    if (!CFileSurveyor::IsFolderName(name)) {
        CKRLog::LogData("No list of shown files for this MAC: it gives no file name");
        return std::wstring();
    }
    return std::wstring(GetAllUsersApplicationPath()) + L"/" + name;
}

bool CFileListBrowsed::Initialize(const std::wstring& path)
{
    m_ListFilePath = CFileSurveyor::PathFromWide(path);
    // An empty path loads nothing and later makes Save return false; the result is true in every
    // case.
    if (!m_ListFilePath.empty())
        Load();
    return true;
}

void CFileListBrowsed::Load()
{
    std::ifstream in(m_ListFilePath.c_str(), std::ios::binary);
    if (!in)
        return;
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        CKRLog::LogData("Can't read " + m_ListFilePath.string() + "; every file counts as new");
        return;
    }
    if (!XMLNestingWithin(text.data(), text.size(), kMaxListNesting)) {
        CKRLog::LogData("Damaged " + m_ListFilePath.string() + " (nesting); every file counts as new");
        return;
    }
    pt::ptree document;
    try {
        std::istringstream stream(text);
        stream.imbue(std::locale::classic());
        pt::read_xml(stream, document, pt::xml_parser::trim_whitespace);
    } catch (const pt::ptree_error& e) {
        CKRLog::LogData("Damaged " + m_ListFilePath.string() + " (" + e.what() + "); every file counts as new");
        return;
    }
    const pt::ptree* root = nullptr;
    for (const pt::ptree::value_type& child : document) {
        if (child.first == "<xmlcomment>")
            continue;
        if (child.first != "Root") {
            CKRLog::LogData("Damaged " + m_ListFilePath.string() + " (no Root); every file counts as new");
            return;
        }
        root = &child.second;
        break;
    }
    if (!root)
        return;
    for (const pt::ptree::value_type& device : *root) {
        if (device.first != "Device")
            continue;
        const std::string mac = device.second.get<std::string>("<xmlattr>.mac", "");
        for (const pt::ptree::value_type& file : device.second) {
            if (file.first != "File")
                continue;
            // A File without lmd gives an empty date text, and one without path uses
            // strUnknownFileName.
            const std::string date = file.second.get<std::string>("<xmlattr>.lmd", "");
            const std::string path = file.second.get<std::string>("<xmlattr>.path", strUnknownFileName);
            // Loaded entries start unseen, so Save drops them unless a later scan meets them.
            AddOldFile(mac, fs::path(utf16_to_utf8(utf8_to_utf16(path))), date, false);
        }
    }
}

bool CFileListBrowsed::IsNew(const std::string& mac, const fs::path& path, const CFileBrowsed&) const
{
    // Only the presence of the key counts. find rather than operator[] keeps this const call from
    // inserting.
    const auto device = m_mapBrowsed.find(mac);
    return device == m_mapBrowsed.end() || device->second.find(KeyOf(path)) == device->second.end();
}

bool CFileListBrowsed::IsAlreadyBrowsed(const std::string& mac, const fs::path& path, const CFileBrowsed& current)
{
    // operator[] creates an empty map for an unknown MAC.
    FileMap& files = m_mapBrowsed[mac];
    const std::string key = KeyOf(path);
    const FileMap::iterator found = files.find(key);
    if (found == files.end()) {
        // A new file is stored as seen, with its date parsed back from its text form as a reloaded
        // entry would hold it, and counts as not yet browsed.
        files.emplace(key, CFileBrowsed{CSyncDate(current.m_Date.ToStr(CSyncDate::GeneralMask, false)), true});
        return false;
    }
    found->second.m_bSeen = true;
    // An equal date means browsed. Otherwise the date is updated, so a second call with the same
    // date returns true.
    if (found->second.m_Date == current.m_Date)
        return true;
    found->second.m_Date = current.m_Date;
    return false;
}

bool CFileListBrowsed::AddOldFile(const std::string& mac, const fs::path& path, const std::string& dateText,
                                  bool seen)
{
    FileMap& files = m_mapBrowsed[mac];
    const std::string key = KeyOf(path);
    // Never overwrites an existing entry; the result is true either way.
    if (files.find(key) == files.end())
        files.emplace(key, CFileBrowsed{CSyncDate(dateText), seen});
    return true;
}

bool CFileListBrowsed::Save() const
{
    if (m_ListFilePath.empty())
        return false;
    pt::ptree document;
    pt::ptree& root = document.put_child("Root", pt::ptree());
    // Every device is written, even one with no seen file, as an empty Device element.
    for (const auto& device : m_mapBrowsed) {
        pt::ptree& deviceNode = root.add_child("Device", pt::ptree());
        deviceNode.put("<xmlattr>.mac", device.first);
        for (const auto& file : device.second) {
            if (!file.second.m_bSeen)
                continue;
            pt::ptree& fileNode = deviceNode.add_child("File", pt::ptree());
            fileNode.put("<xmlattr>.path", file.first);
            // The date is written in the same text form that Load reads back.
            fileNode.put("<xmlattr>.lmd", file.second.m_Date.ToStr(CSyncDate::GeneralMask, false));
        }
    }
    std::ostringstream text;
    text.imbue(std::locale::classic());
    try {
        pt::write_xml(text, document, pt::xml_writer_settings<std::string>(' ', 0, "utf-8"));
    } catch (const pt::ptree_error& e) {
        CKRLog::LogData("Can't build " + m_ListFilePath.string() + ": " + e.what());
        return false;
    }
    return WriteFileAtomically(m_ListFilePath, text.str());
}
