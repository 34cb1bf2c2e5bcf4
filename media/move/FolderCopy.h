#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>

#include "media/move/FolderIdentity.h"

// What a folder tree holds, counted as a copy sees it: regular files and their bytes. Symbolic
// links count as files of no bytes and are never followed; other kinds are not counted.
struct CFolderTotals {
    std::uint64_t m_nFiles = 0;
    std::uint64_t m_nBytes = 0;
    bool operator==(const CFolderTotals& other) const
    {
        return m_nFiles == other.m_nFiles && m_nBytes == other.m_nBytes;
    }
};

// A copy of a folder tree that keeps every name, content, owner, group, permission and
// modification time (of files, folders and links); set-user-ID and set-group-ID bits only where
// they may be set, with a log line where not. The tree's own folder may be a link to a
// folder; below it symbolic links are copied as links, and an absolute one that points into the
// tree is made to point to the same place in the copy. FIFOs, sockets and devices are skipped
// with one log line each; no folder is entered twice. File bytes are copied by the kernel
// (copy_file_range, which clones where the file system can) and their writing to the disk is
// started as each file is done; nothing is synced. Progress goes to the log: a line at the
// start, at most one every nProgressSeconds, and one at the end.
class CFolderCopy {
public:
    static constexpr int nProgressSeconds = 5;

    // False, with the cause logged, when an entry cannot be read. folders (when given) receives
    // every folder of the tree, the tree's own folder included.
    static bool Count(const boost::filesystem::path& folder, CFolderTotals& totals, CFolderIds* folders = nullptr);

    explicit CFolderCopy(const CFolderTotals& expected);
    // The copy codes of a main-folder move: 0, 1 source missing, 2 source not a directory,
    // 3 destination not made, 5 an entry not copied or read; each failure is logged. Waits on
    // the disk.
    int Run(const boost::filesystem::path& from, const boost::filesystem::path& to);
    const CFolderTotals& Copied() const { return m_Copied; }

private:
    int CopyTree(const boost::filesystem::path& from, const boost::filesystem::path& to, bool isRoot);
    // The entries of an open folder but its folders, whose names are collected.
    int CopyEntries(int fromFd, int toFd, const boost::filesystem::path& from, const boost::filesystem::path& to,
                    std::vector<std::string>& folders);
    bool CopyRegularFile(int fromFd, int toFd, const std::string& name, const boost::filesystem::path& from,
                         const boost::filesystem::path& to);
    // Until the end of in, the file name in the folders from and to; size is what its status
    // says it holds.
    bool CopyBytes(int in, int out, const boost::filesystem::path& from, const boost::filesystem::path& to,
                   const std::string& name, std::uint64_t size, std::uint64_t& copied);
    bool CopyLink(int fromFd, int toFd, const std::string& name, const boost::filesystem::path& from,
                  const boost::filesystem::path& to);
    // The text a copied link holds: an absolute target inside the tree is moved into the copy.
    std::string LinkText(const std::string& text) const;
    void AddBytes(std::uint64_t bytes);
    void LogProgress();

    CFolderTotals m_Expected;
    CFolderTotals m_Copied;
    CFolderIds m_Entered;
    // The tree's folder as given and with its links resolved, and the copy's folder.
    std::vector<std::vector<std::string>> m_FromRoots;
    boost::filesystem::path m_ToRoot;
    // Bytes go through it only where the kernel cannot copy them.
    std::vector<char> m_Buffer;
    long long m_nLastLogMs;
};
