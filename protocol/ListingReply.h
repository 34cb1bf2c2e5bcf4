#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "media/lists/ListingSink.h"
#include "media/SyncDate.h"

// A browsable listing as long as the store, kept for its reply (BuildFileListReply): what a
// CMediaFileListExt would hold, as one small record per file with its texts side by side in
// one buffer, without a tree of records or a wide copy of each path.
class CListingReply : public IListingSink {
public:
    struct Entry {
        std::uint64_t m_Time;
        CSyncDate m_Date;
        std::uint64_t m_llSize;
        std::size_t m_nText; // where its path, then its hash, begin in the texts
        std::uint32_t m_nPathLength;
        std::uint32_t m_nHashLength;
        std::uint32_t m_nOrder; // how many records came before it
        int m_nType;
        std::uint16_t m_nOwner; // index of its owner's MAC
        bool m_bNew;
    };

    // Keeps the record's path as the wide path would give it back: unchanged when it is UTF-8.
    void Add(std::uint64_t time, CMediaFileExt& record) override;
    // Puts the records newest first and, of equal times, the one added last first, as a
    // CMediaFileListExt is written.
    void PutNewestFirst();
    const std::vector<Entry>& Entries() const { return m_Entries; }
    std::string_view Path(const Entry& entry) const;
    std::string_view Hash(const Entry& entry) const;
    const std::string& Owner(const Entry& entry) const { return m_Owners[entry.m_nOwner]; }
    // Bytes of the records' paths and hashes together.
    std::size_t TextBytes() const { return m_Texts.size(); }

private:
    std::uint16_t OwnerIndex(const std::string& mac);

    std::vector<Entry> m_Entries;
    std::string m_Texts;
    std::vector<std::string> m_Owners;
};
