#pragma once
#include <mutex>

#include <boost/filesystem/path.hpp>

// What the main folder is while it is present: its path with the id of its file system (statfs)
// and its inode, which both stay when the drive that holds it is mounted again. Kept beside the
// settings file, so that a start knows the folder that it finds missing.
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
    };

    static bool Read(const boost::filesystem::path& folder, Stamp& stamp);
    // The saved record, read once; expects the lock held.
    void Load();
    // Expects the lock held.
    void Record(const Stamp& stamp);

    std::mutex m_Mutex;
    bool m_bLoaded = false;
    bool m_bRecorded = false;
    Stamp m_Recorded;
};
