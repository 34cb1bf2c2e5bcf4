#pragma once
#include <map>
#include <string>

namespace testing_support {

// One entry of a folder tree as lstat and the content show it.
struct TreeEntry {
    char kind = '?';        // 'f' file, 'd' folder, 'l' link, 'o' other
    std::string content;    // SHA-256 of a file, the target of a link
    long long mtimeNs = 0;  // modification time in nanoseconds
    unsigned mode = 0;      // permission bits
    unsigned uid = 0;       // owner
    unsigned gid = 0;       // group
    bool operator==(const TreeEntry& other) const
    {
        return kind == other.kind && content == other.content && mtimeNs == other.mtimeNs && mode == other.mode &&
               uid == other.uid && gid == other.gid;
    }
};

// Every entry below root by its path relative to root; links are not followed. Folders'
// times are left out when withFolderTimes is false.
std::map<std::string, TreeEntry> SnapshotTree(const std::string& root, bool withFolderTimes = true);

// The first difference between two snapshots as text; empty when they are equal.
std::string DescribeDifference(const std::map<std::string, TreeEntry>& expected,
                               const std::map<std::string, TreeEntry>& actual);

} // namespace testing_support
