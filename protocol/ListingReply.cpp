/*
 * Collects listing records compactly. Add appends each record's path and then its hash to one
 * shared text buffer, and keeps a fixed-size Entry holding offsets into it, with owners
 * deduplicated into an index. PutNewestFirst reorders the entries, and Path, Hash and Owner read
 * back through the stored offsets.
 */
#include "protocol/ListingReply.h"

#include <algorithm>

#include "platform/Functions.h"

void CListingReply::Add(std::uint64_t time, CMediaFileExt& record)
{
    const std::string& path = record.m_File.m_Path;
    const std::size_t at = m_Texts.size();
    // A path that is not UTF-8 is round-tripped through UTF-16, so it is stored the way the wide
    // path would convert back.
    if (IsUtf8(path))
        m_Texts += path;
    else
        m_Texts += utf16_to_utf8(utf8_to_utf16(path));
    // The length is measured after appending because the conversion may change it. Example: with
    // at 0, path "a/b" and hash "ff", the texts become "a/bff", the path length is 3, and the hash
    // starts at 3 with length 2.
    const std::size_t pathLength = m_Texts.size() - at;
    m_Texts += record.m_strHash;
    Entry entry;
    entry.m_Time = time;
    entry.m_Date = record.m_File.m_LastModDate;
    entry.m_llSize = record.m_llFileSize;
    entry.m_nText = at;
    entry.m_nPathLength = static_cast<std::uint32_t>(pathLength);
    entry.m_nHashLength = static_cast<std::uint32_t>(record.m_strHash.size());
    entry.m_nOrder = static_cast<std::uint32_t>(m_Entries.size());
    entry.m_nType = record.m_File.m_FileType;
    entry.m_nOwner = OwnerIndex(record.m_strOwnerMac);
    entry.m_bNew = record.m_bNew;
    m_Entries.push_back(entry);
}

void CListingReply::PutNewestFirst()
{
    std::sort(m_Entries.begin(), m_Entries.end(), [](const Entry& a, const Entry& b) {
        // Newer times come first; among equal times, the larger m_nOrder, which is the record
        // added later, comes first.
        return a.m_Time != b.m_Time ? a.m_Time > b.m_Time : a.m_nOrder > b.m_nOrder;
    });
}

std::string_view CListingReply::Path(const Entry& entry) const
{
    return std::string_view(m_Texts).substr(entry.m_nText, entry.m_nPathLength);
}

std::string_view CListingReply::Hash(const Entry& entry) const
{
    return std::string_view(m_Texts).substr(entry.m_nText + entry.m_nPathLength, entry.m_nHashLength);
}

std::uint16_t CListingReply::OwnerIndex(const std::string& mac)
{
    // The records of one device come one after the other.
    if (!m_Owners.empty() && m_Owners.back() == mac)
        return static_cast<std::uint16_t>(m_Owners.size() - 1);
    const auto known = std::find(m_Owners.begin(), m_Owners.end(), mac);
    if (known != m_Owners.end())
        return static_cast<std::uint16_t>(known - m_Owners.begin());
    m_Owners.push_back(mac);
    return static_cast<std::uint16_t>(m_Owners.size() - 1);
}
