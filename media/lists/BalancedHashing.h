#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>

#include "media/SyncDate.h"

class CBalancedFileList;

// The Sync Folder files of a balancing with the computer winning, each with its date, size and
// the SHA-256 of its whole content: queued in the order the folder walk meets them, read and
// hashed a batch at a time on up to four threads, and listed in that same order. A file that
// cannot be read is listed with an empty hash; one whose size cannot be read is left out. One
// object serves one balancing on one thread.
class CBalancedHashing {
public:
    explicit CBalancedHashing(CBalancedFileList& out);

    // Queues the file at p, relative below the Sync Folder; a full batch is hashed and listed
    // at once. Waits on the disk; an exception of a helper thread comes out here.
    void Add(const boost::filesystem::path& p, const boost::filesystem::path& relative);
    // Hashes and lists the files still queued.
    void Finish();

private:
    struct Pending {
        boost::filesystem::path m_Path;
        boost::filesystem::path m_Relative;
        std::string m_strHash;
        CSyncDate m_Date;
        std::uint64_t m_llSize = 0;
        bool m_bListed = false;
    };

    static void Read(Pending& file);
    void Flush();

    CBalancedFileList& m_Out;
    std::vector<Pending> m_Batch;
};
