#pragma once
#include <string>

#include <boost/filesystem/path.hpp>

// Claims the target of an upload, across every connection, for the object's lifetime: while
// one upload (a piece, or an end-of-file request) prepares a target, writes its temporary file
// and places it, no other upload touches either. Texts that name one file claim one target:
// redundant separators and "." elements, letters that differ in ASCII case only (as on a
// case-insensitive file system) and a trailing "_tmp" (the temporary file's own name) count
// for nothing. Thread-safe; never waits.
class CUploadTarget {
public:
    CUploadTarget() = default;
    ~CUploadTarget();
    CUploadTarget(const CUploadTarget&) = delete;
    CUploadTarget& operator=(const CUploadTarget&) = delete;

    // Takes the target; false when another upload (or another object) holds it, or when this
    // object holds one already.
    bool Claim(const boost::filesystem::path& target);

    // The text under which a target is claimed.
    static std::string Key(const boost::filesystem::path& target);

private:
    std::string m_strKey;
    bool m_bHeld = false;
};
