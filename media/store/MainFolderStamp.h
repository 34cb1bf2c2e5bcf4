#pragma once
#include <mutex>
#include <string>

#include <boost/filesystem/path.hpp>

// What the main folder is while it is present: its path with its inode and the id of the mark
// the service writes into it (MainFolderMark.h), which stay wherever the drive comes back and
// are read whatever the process sees of the block devices. A record written before folders were
// marked names the file system instead, by the UUID libblkid reads where one can be read and
// otherwise by the id statfs gives (on XFS and FAT the number of the device it is mounted from);
// the first look that finds that folder marks it. Kept beside the settings file, so that a start
// knows the folder that it finds missing.
class CMainFolderStamp {
public:
    enum Presence {
        eAbsent, // nothing at the path
        eOther,  // something at the path that is not the folder recorded for it
        eKnown   // the folder recorded for the path
    };

    // What is at folder. With nothing recorded for that path, what is there is marked, recorded
    // and known. Takes the stamp's lock; waits on the disk.
    Presence Look(const boost::filesystem::path& folder);
    // Records what is at folder now as the main folder, marked with the id it holds or a new one;
    // false when nothing is there. A record that cannot be saved, or a folder that cannot be
    // marked, is logged; the record is kept for as long as the process runs.
    bool Take(const boost::filesystem::path& folder);

private:
    struct Stamp {
        boost::filesystem::path folder;
        unsigned long long fileSystem = 0;
        unsigned long long inode = 0;
        std::string uuid; // empty where none was read
        std::string mark; // empty where the folder holds none
    };

    static bool Read(const boost::filesystem::path& folder, Stamp& stamp);
    // The same folder: by mark and inode where the record has a mark; otherwise by UUID and inode
    // where both stamps have a UUID, else by statfs id and inode.
    static bool SameFolder(const Stamp& recorded, const Stamp& now);
    // The saved record, read once; expects the lock held.
    void Load();
    // Expects the lock held.
    void Record(const Stamp& stamp);
    // Gives a stamp without a mark a new one written into folder; expects the lock held.
    void Mark(const boost::filesystem::path& folder, Stamp& stamp);

    std::mutex m_Mutex;
    bool m_bLoaded = false;
    bool m_bRecorded = false;
    // Whether a mark was written, or tried, since the process started: a folder that cannot be
    // marked is not tried at every look.
    bool m_bMarkTried = false;
    Stamp m_Recorded;
};
