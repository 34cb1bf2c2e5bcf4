#pragma once
#include <cstdint>

#include "media/MediaFile.h"

// Where a browsable listing puts its records, one at a time as the folders are read: a list, a
// count, or a reply written straight.
class IListingSink {
public:
    // time: the record's modification time in seconds. The record's m_File.m_wstrPath is empty,
    // m_File.m_Path holds its path; the sink may take the record over.
    virtual void Add(std::uint64_t time, CMediaFileExt& record) = 0;

protected:
    ~IListingSink() = default;
};
