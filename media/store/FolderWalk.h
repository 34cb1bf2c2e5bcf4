#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include <boost/filesystem/path.hpp>

// A recursive visit of a folder tree in the order the directories yield their entries.
// Directories (also links to one, unless followDirectoryLinks is false, when such links are
// passed over) are descended into with the relative path extended by their name; a directory
// already on the way down (a link leading back) is not entered again. With
// m_bInsideMainFolder, a symbolic link that leads out of the main folder is passed over, and so
// is the folder itself when it does. An entry whose name is not UTF-8 is passed over with one
// log line. File-system failures are thrown.
class CFolderWalk {
public:
    // path, relative path below the base, whether it is a directory (only when not descended).
    using Visit = std::function<void(const boost::filesystem::path&, const boost::filesystem::path&, bool)>;

    CFolderWalk(bool recursive, bool insideMainFolder, Visit visit, bool followDirectoryLinks = true);

    // Nothing happens when the folder does not exist, or is a link not to be followed.
    void Run(const boost::filesystem::path& folder, const boost::filesystem::path& base);
    // The statuses of a folder's entries other than directories are read together before its
    // first visit, on several threads in a large folder.
    void ReadStatusesAhead() { m_bStatusesAhead = true; }
    // During a visit: the entry's modification time and size (links followed), read ahead or
    // now; 0, or the errno of the failed read.
    int EntryDateAndSize(long long& modTime, std::uint64_t& size) const;
    // During a visit: whether the entry is a regular file (links followed), from the folder's own
    // entry type where it says so, otherwise from its status, read ahead or now; false when that
    // read fails.
    bool EntryIsRegularFile() const;
    // During a visit: how many entries the folder of the entry holds.
    std::size_t FolderEntryCount() const { return m_nFolderEntries; }

    struct EntryStatus {
        bool m_bRead = false;
        bool m_bRegular = false;
        int m_nError = 0;
        long long m_llModTime = 0;
        std::uint64_t m_llSize = 0;
    };

private:
    struct DirectoryId {
        unsigned long long m_nDevice;
        unsigned long long m_nInode;
    };

    void Walk(const boost::filesystem::path& folder, const boost::filesystem::path& base);
    bool Enter(const boost::filesystem::path& folder);
    bool LeadsOut(const boost::filesystem::path& p) const;

    bool m_bRecursive;
    bool m_bInsideMainFolder;
    bool m_bFollowDirectoryLinks;
    Visit m_Visit;
    bool m_bStatusesAhead = false;
    int m_nEntryFolder = -1;
    const char* m_pEntryName = "";
    unsigned char m_nEntryType = 0;
    std::size_t m_nFolderEntries = 0;
    const EntryStatus* m_pEntryStatus = nullptr;
    std::vector<DirectoryId> m_OnPath;
};
