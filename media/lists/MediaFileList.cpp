/*
 * Implements insertion into the file lists: a keyed map that keeps the first file of each key, a
 * plain balancing list, and the listing sink that orders records by time.
 */
#include "media/lists/MediaFileList.h"

#include <utility>

#include "platform/Functions.h"

void CMediaFileList::AddFileToList(const std::wstring& key, const CMediaFile& file)
{
    m_mapFiles.emplace(key, file);
}

void CMediaFileList::AddFileToList(std::wstring&& key, CMediaFile&& file)
{
    // A key above the last one goes in at the end without a search; an equal key falls to emplace,
    // which keeps the old entry.
    if (!m_mapFiles.empty() && m_mapFiles.rbegin()->first < key)
        m_mapFiles.emplace_hint(m_mapFiles.end(), std::move(key), std::move(file));
    else
        m_mapFiles.emplace(std::move(key), std::move(file));
}

void CBalancedFileList::AddFileToList(const CBalancedFile& file)
{
    m_listFiles.push_back(file);
}

CBalancedFileList& CBalancedFileList::operator=(const CMediaFileList& files)
{
    m_listFiles.clear();
    for (const auto& entry : files.m_mapFiles)
        m_listFiles.emplace_back(entry.second);
    return *this;
}

void CMediaFileListExt::AddFileToList(const std::uint64_t& key, const CMediaFileExt& file)
{
    m_mapFilesByTime.emplace(key, file);
}

void CMediaFileListExt::AddFileToList(const std::uint64_t& key, CMediaFileExt&& file)
{
    // After the entries of an equal key, as an insertion without a hint puts it.
    if (m_mapFilesByTime.empty() || m_mapFilesByTime.rbegin()->first <= key)
        m_mapFilesByTime.emplace_hint(m_mapFilesByTime.end(), key, std::move(file));
    else
        m_mapFilesByTime.emplace(key, std::move(file));
}

void CMediaFileListExt::Add(std::uint64_t time, CMediaFileExt& record)
{
    // The wide path is built before the record is moved into the map.
    record.m_File.m_wstrPath = utf8_to_utf16(record.m_File.m_Path);
    AddFileToList(time, std::move(record));
}
