#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// A queued folder as it was walked: its path as the task names it (UTF-8) and its identity.
struct CPendingRoot {
    std::string m_strPath;
    std::uint64_t m_nDevice;
    std::uint64_t m_nInode;
};

// One file of a pending task as it is offered to a device: its absolute path on the computer
// and the name shown to the device.
struct PendingPath {
    // A single queued file: the name is the file's own name.
    explicit PendingPath(const std::wstring& path);
    // A file found inside a queued folder: the name is the path below the folder's parent, so
    // it begins with the folder's own name ("/data/Pics" and "/data/Pics/sub/b.jpg" give
    // "Pics/sub/b.jpg").
    PendingPath(const std::wstring& path, const std::wstring& folder);

    std::wstring m_wstrPath;
    std::wstring m_wstrName;
    // The file as it was listed: its device and inode, and the queued folder it was found in
    // (none for a file the task names itself).
    std::uint64_t m_nDevice = 0;
    std::uint64_t m_nInode = 0;
    std::shared_ptr<const CPendingRoot> m_pRoot;
};

// The position of the last '/' (a backslash is an ordinary character of a file name here), or npos.
std::size_t FindLastSeparator(const std::wstring& path);

// An absolute path without empty, "." or ".." elements and without a trailing '/': a ".."
// takes away the element before it (none above "/"). Nothing on the disk is looked at.
std::wstring LexicallyNormal(const std::wstring& absolute);
