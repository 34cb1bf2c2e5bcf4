#pragma once
#include <cstdint>
#include <list>
#include <map>
#include <string>

#include "media/MediaFile.h"
#include "media/lists/ListingSink.h"

// Files keyed by the device-side path; the first insertion of a key wins.
class CMediaFileList {
public:
    void AddFileToList(const std::wstring& key, const CMediaFile& file);
    // The same, taking both over; a key after every other one is added without a search.
    void AddFileToList(std::wstring&& key, CMediaFile&& file);

    std::map<std::wstring, CMediaFile> m_mapFiles;
};

// Balancing entries in insertion order; duplicates allowed.
class CBalancedFileList {
public:
    void AddFileToList(const CBalancedFile& file);
    // Clears the list, then one entry per map entry in key order (no sizes, hashes or absolute paths).
    CBalancedFileList& operator=(const CMediaFileList& files);

    std::list<CBalancedFile> m_listFiles;
};

// Listing entries keyed by modification time in seconds; equal keys keep their insertion order.
class CMediaFileListExt : public IListingSink {
public:
    // Takes the record over, its wide path made from its path.
    void Add(std::uint64_t time, CMediaFileExt& record) override;
    void AddFileToList(const std::uint64_t& key, const CMediaFileExt& file);
    // The same, taking the record over; a key not below any other is added without a search.
    void AddFileToList(const std::uint64_t& key, CMediaFileExt&& file);

    std::multimap<std::uint64_t, CMediaFileExt> m_mapFilesByTime;
};
