/*
 * Keeps, per device MAC, the browsable files last listed to that device, each with its
 * modification date, loaded from one XML list file and saved back to it. Initialize or
 * InitializeInBackground reads the file through Load into unseen entries. During a listing,
 * IsAlreadyBrowsed marks each file it meets as seen and updates its date, while IsNew only looks.
 * Save then writes only the seen entries, so files no longer met drop out. IsNew,
 * IsAlreadyBrowsed, AddOldFile and Save first call WaitLoaded, so none of them touches the map
 * while Load fills it.
 */
#include "media/lists/FileListBrowsed.h"

#include "media/lists/DeviceFilesXml.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <locale>
#include <sstream>
#include <stdlib.h>
#include <system_error>
#include <unistd.h>
#include <utility>


#include "media/store/FileSurveyor.h"
#include "media/store/PathElements.h"
#include "media/SharedConstants.h"
#include "platform/Functions.h"
#include "platform/Log.h"

namespace fs = boost::filesystem;

CFileListBrowsed::CFileListBrowsed() : m_mapBrowsed(11)
{
    m_mapBrowsed.max_load_factor(1.0f);
}

CFileListBrowsed::~CFileListBrowsed()
{
    // The loader lambda captures this, so its thread must end before the members it fills are
    // destroyed.
    if (m_Loader.joinable())
        m_Loader.join();
}

std::wstring CFileListBrowsed::ComposePathByMAC(const std::string& mac)
{
    std::wstring name = utf8_to_utf16(mac) + L".dat";
    ReplaceAll(name, L":", L"-");
    return name;
}

std::wstring CFileListBrowsed::GetListFilePathByMAC(const std::string& mac)
{
    const std::wstring name = ComposePathByMAC(mac);
    if (!CFileSurveyor::IsFolderName(name)) {
        CKRLog::LogData("No list of shown files for this MAC: it gives no file name");
        return std::wstring();
    }
    return std::wstring(GetAllUsersApplicationPath()) + L"/" + name;
}

bool CFileListBrowsed::Initialize(const std::wstring& path)
{
    // An empty converted path leaves the list empty and makes Save return false; Initialize still
    // reports true.
    m_ListFilePath = CFileSurveyor::PathFromWide(path);
    if (!m_ListFilePath.empty())
        Load();
    return true;
}

void CFileListBrowsed::InitializeInBackground(const std::wstring& path)
{
    m_ListFilePath = CFileSurveyor::PathFromWide(path);
    if (m_ListFilePath.empty())
        return;
    try {
        // A failure inside Load is kept for WaitLoaded rather than escaping the thread, where it
        // would end the process.
        m_Loader = std::thread([this] {
            try {
                Load();
            } catch (...) {
                m_LoadFailure = std::current_exception();
            }
        });
    } catch (const std::system_error&) {
        // No thread could be started, so the load runs here and its failure reaches the caller
        // directly.
        Load();
    }
}

void CFileListBrowsed::WaitLoaded() const
{
    if (!m_Loader.joinable())
        return;
    // After the join the thread is no longer joinable, so later calls return at once; exchange
    // clears the stored failure, so it is rethrown only once.
    m_Loader.join();
    if (m_LoadFailure)
        std::rethrow_exception(std::exchange(m_LoadFailure, nullptr));
}

void CFileListBrowsed::Load()
{
    ReadDeviceFilesXml(m_ListFilePath, "every file counts as new",
                       [this](const std::string& mac, const XmlAttributes& file) {
                           const std::string date = AttributeOr(file, "lmd", "");
                           const std::string path = AttributeOr(file, "path", strUnknownFileName);
                           // Valid UTF-8 comes back unchanged from the round trip through wide text.
                           const std::string text = IsUtf8(path) ? path : utf16_to_utf8(utf8_to_utf16(path));
                           // Loaded entries start unseen, so Add leaves m_bChanged false; Save
                           // compares the seen count with m_nLoaded to tell whether any loaded
                           // entry went unmet.
                           Add(mac, fs::path(text), date, false);
                       });
    for (const auto& device : m_mapBrowsed)
        m_nLoaded += device.second.size();
}

bool CFileListBrowsed::IsNew(const std::string& mac, const fs::path& path, const CFileBrowsed&) const
{
    WaitLoaded();
    const auto device = m_mapBrowsed.find(mac);
    return device == m_mapBrowsed.end() || device->second.find(PathKey(path)) == device->second.end();
}

bool CFileListBrowsed::IsAlreadyBrowsed(const std::string& mac, const fs::path& path, const CFileBrowsed& current)
{
    WaitLoaded();
    FileMap& files = m_mapBrowsed[mac];
    const std::string key = PathKey(path);
    const FileMap::iterator found = files.find(key);
    if (found == files.end()) {
        // The date goes through its GeneralMask text, the form Save writes. The new entry is seen
        // at once, so it is saved, and it never counts in m_nLoadedSeen.
        files.emplace(key, CFileBrowsed{CSyncDate(current.m_Date.ToStr(CSyncDate::GeneralMask, false)), true});
        m_bChanged = true;
        return false;
    }
    if (!found->second.m_bSeen) {
        found->second.m_bSeen = true;
        ++m_nLoadedSeen;
    }
    // Example: an entry loaded with date D and met with D gives true and no change; met with E
    // instead, it stores E, marks the list changed and reports the file as new.
    if (found->second.m_Date == current.m_Date)
        return true;
    found->second.m_Date = current.m_Date;
    m_bChanged = true;
    return false;
}

bool CFileListBrowsed::AddOldFile(const std::string& mac, const fs::path& path, const std::string& dateText,
                                  bool seen)
{
    // Waiting first means an entry the loader added for the same path wins over this one.
    WaitLoaded();
    Add(mac, path, dateText, seen);
    return true;
}

void CFileListBrowsed::Add(const std::string& mac, const fs::path& path, const std::string& dateText, bool seen)
{
    FileMap& files = m_mapBrowsed[mac];
    const std::string key = PathKey(path);
    if (files.find(key) == files.end()) {
        files.emplace(key, CFileBrowsed{CSyncDate(dateText), seen});
        // Save writes only seen entries, so adding an unseen one does not by itself call for a
        // rewrite.
        m_bChanged = m_bChanged || seen;
    }
}

bool CFileListBrowsed::Save() const
{
    WaitLoaded();
    if (m_ListFilePath.empty())
        return false;
    // The write is skipped only when a non-empty load was fully met and nothing was added or
    // redated. An empty list is always written, and any unseen loaded entry forces a write that
    // drops it.
    if (m_nLoaded > 0 && !m_bChanged && m_nLoadedSeen == m_nLoaded)
        return true;
    CDeviceFilesXmlText text;
    for (const auto& device : m_mapBrowsed) {
        text.StartDevice(device.first);
        for (const auto& file : device.second) {
            // The order of the written entries follows the hash tables and is not fixed.
            if (file.second.m_bSeen)
                text.AddFile("path", file.first, "lmd", file.second.m_Date.ToStr(CSyncDate::GeneralMask, false));
        }
    }
    return WriteDeviceFilesXml(m_ListFilePath, text.Finish());
}
