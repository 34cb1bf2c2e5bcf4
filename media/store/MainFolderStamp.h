#pragma once
#include <mutex>
#include <string>

#include <boost/filesystem/path.hpp>

// What the main folder is while it is present: its path with its inode and its file system, named
// by the file system's UUID where one can be read and otherwise by the id statfs gives, which on
// some file systems (XFS, FAT) is the number of the device it is mounted from. The UUID and the
// inode stay wherever the drive comes back; the statfs id only where it comes back under the
// same number. Kept beside the settings file, so that a start knows the folder that it finds
// missing.
class CMainFolderStamp {
public:
    enum Presence {
        eAbsent, // nothing at the path
        eOther,  // something at the path that is not the folder recorded for it
        eKnown   // the folder recorded for the path
    };

    // What is at folder. With nothing recorded for that path, what is there is recorded and
    // known. Takes the stamp's lock; waits on the disk.
    Presence Look(const boost::filesystem::path& folder);
    // Records what is at folder now as the main folder; false when nothing is there. A record
    // that cannot be saved is logged and kept for as long as the process runs.
    bool Take(const boost::filesystem::path& folder);

private:
    struct Stamp {
        boost::filesystem::path folder;
        unsigned long long fileSystem = 0;
        unsigned long long inode = 0;
        std::string uuid; // empty where none was read
    };

    static bool Read(const boost::filesystem::path& folder, Stamp& stamp);
    // The same folder: by UUID and inode where both stamps have a UUID, otherwise by statfs id and
    // inode.
    static bool SameFolder(const Stamp& recorded, const Stamp& now);
    // The saved record, read once; expects the lock held.
    void Load();
    // Expects the lock held.
    void Record(const Stamp& stamp);

    std::mutex m_Mutex;
    bool m_bLoaded = false;
    bool m_bRecorded = false;
    Stamp m_Recorded;
};
