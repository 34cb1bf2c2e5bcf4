#pragma once
#include <memory_resource>
#include <string>
#include <unordered_map>

#include <boost/filesystem/path.hpp>

#include "platform/utils.h"

// SHA-256 texts of stored files by device MAC and path inside the device folder, kept in
// memory and written whole to "hashes.cfg". An entry once recorded is kept; only ReplaceFile,
// for a newly received and verified version of a file, puts another hash in its place.
class CFileHashes {
public:
    // First call only: remembers the file and loads it.
    static void Initialize(const std::wstring& path);
    // Adds the file's entries to the store; a missing or damaged file adds nothing. True.
    static bool LoadConfiguration();
    // Writes the store to a temporary file, syncs it and renames it over the file.
    static bool SaveConfiguration();
    // Saves the whole store now, changed or not; the disk is written under neither lock
    // held by readers (m_mutex is taken only to picture the store).
    static bool Commit();
    // Schedules a save on the background saver when an entry changed since the last save, and
    // returns at once; nothing is scheduled when nothing changed.
    static void CommitLater();
    // Saves now when an entry changed since the last save; false only when that save failed.
    static bool SavePending();
    static void StartTransaction();

    // Records the hash unless (mac, relativePath) has one. True.
    static bool AddFile(const std::string& mac, const boost::filesystem::path& relativePath,
                        const std::string& hash);
    // Records the hash of a new version of the file, replacing what was recorded. True.
    static bool ReplaceFile(const std::string& mac, const boost::filesystem::path& relativePath,
                            const std::string& hash);
    // The recorded hash; else the hash of the first 983,040 bytes of the file at absolutePath,
    // recorded now; else an empty text.
    static std::string GetHashForFile(const std::string& mac, const boost::filesystem::path& relativePath,
                                      const boost::filesystem::path& absolutePath);

private:
    // Key: the relative path's elements joined by '/', so that paths equal element by element
    // share one entry. Entries live in m_Pool: packed together, apart from the short-lived
    // allocations of the listing that records them, whose pages can then go back to the system.
    using FileHashMap = std::pmr::unordered_map<std::pmr::string, std::pmr::string>;

    static void SaveWhenChanged();
    // The device's entries, made empty when it has none. Expects m_mutex held.
    static FileHashMap& FilesOf(const std::string& mac);

    // Guarded by m_mutex, as the maps it holds.
    static std::pmr::unsynchronized_pool_resource m_Pool;
    static std::unordered_map<std::string, FileHashMap> m_mapHashes;
    static boost::filesystem::path m_ConfigFilePath;
    static utils::CAutoSection m_mutex;
    static bool m_bTransactionOpened;
    static bool m_bInitialized;
    // An entry was added or replaced since the last save.
    static bool m_bChanged;
    // Lock order: m_SaveMutex, then m_mutex.
    static utils::CAutoSection m_SaveMutex;
};
