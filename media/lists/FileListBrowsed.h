#pragma once
#include <exception>
#include <string>
#include <thread>
#include <unordered_map>

#include <boost/filesystem/path.hpp>

#include "media/SyncDate.h"

// The Photo, Screenshot and Video files of device folders as they were when last listed to a
// browsing device, by owner MAC and path inside the device folder; kept in one XML file per
// device in the configuration directory. One object serves one listing on one thread.
class CFileListBrowsed {
public:
    struct CFileBrowsed {
        CSyncDate m_Date; // modification date when last listed
        bool m_bSeen;     // met by the listing in progress
    };

    CFileListBrowsed();
    // Waits for a load still running.
    ~CFileListBrowsed();
    CFileListBrowsed(const CFileListBrowsed&) = delete;
    CFileListBrowsed& operator=(const CFileListBrowsed&) = delete;

    // Remembers the file and loads it; a missing or damaged file is an empty list. True.
    bool Initialize(const std::wstring& path);
    // The same, the file loaded on a thread of its own (on this one when none can be started),
    // so that the caller can read its folders meanwhile; every member below waits for the
    // load first, and gives a failure of it as an exception.
    void InitializeInBackground(const std::wstring& path);
    // The file name of a device's list: the MAC with ".dat" appended, every ':' as '-'.
    static std::wstring ComposePathByMAC(const std::string& mac);
    // The list file of a device in the configuration directory; empty when the MAC gives no
    // single file name.
    static std::wstring GetListFilePathByMAC(const std::string& mac);

    // True unless (mac, path) has an entry; changes nothing.
    bool IsNew(const std::string& mac, const boost::filesystem::path& path, const CFileBrowsed& current) const;
    // True when (mac, path) was listed with current's date. Marks the entry seen and takes the
    // current date; a missing entry is added.
    bool IsAlreadyBrowsed(const std::string& mac, const boost::filesystem::path& path, const CFileBrowsed& current);
    // Adds an entry unless (mac, path) has one. True.
    bool AddOldFile(const std::string& mac, const boost::filesystem::path& path, const std::string& dateText,
                    bool seen);
    // Writes the seen entries to a temporary file beside the list file and renames it into
    // place; false when that failed or no file was initialised. A loaded list whose entries
    // were all seen, with no entry added or redated, is left as it is (true).
    bool Save() const;

private:
    // Key: the path's elements joined by '/', so that paths equal element by element share one entry.
    using FileMap = std::unordered_map<std::string, CFileBrowsed>;

    void Load();
    void WaitLoaded() const;
    // AddOldFile without waiting for the load, for the load itself.
    void Add(const std::string& mac, const boost::filesystem::path& path, const std::string& dateText, bool seen);

    std::unordered_map<std::string, FileMap> m_mapBrowsed;
    boost::filesystem::path m_ListFilePath;
    std::size_t m_nLoaded = 0;
    std::size_t m_nLoadedSeen = 0;
    bool m_bChanged = false;
    mutable std::thread m_Loader;
    mutable std::exception_ptr m_LoadFailure;
};
