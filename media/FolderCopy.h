#pragma once
#include <cstdint>
#include <set>
#include <utility>

#include <boost/filesystem/path.hpp>

// What a folder tree holds, counted as a copy sees it: regular files and their bytes. Symbolic
// links count as files of no bytes and are never followed; other kinds are not counted.
struct CFolderTotals {
    std::uint64_t m_nFiles = 0;
    std::uint64_t m_nBytes = 0;
};

// A copy of a folder tree that keeps every name, content, permission and modification time
// (of files, folders and links). Symbolic links are copied as links; FIFOs, sockets and
// devices are skipped with one log line each; no folder is entered twice. Progress goes to
// the log: a line at the start, at most one every nProgressSeconds, and one at the end.
class CFolderCopy {
public:
    static constexpr int nProgressSeconds = 5;

    // False, with the cause logged, when an entry cannot be read.
    static bool Count(const boost::filesystem::path& folder, CFolderTotals& totals);

    explicit CFolderCopy(const CFolderTotals& expected);
    // The copy codes of a main-folder move: 0, 1 source missing, 2 source not a directory,
    // 3 destination not made, 5 an entry not copied or read.
    int Run(const boost::filesystem::path& from, const boost::filesystem::path& to);
    const CFolderTotals& Copied() const { return m_Copied; }

private:
    int CopyTree(const boost::filesystem::path& from, const boost::filesystem::path& to);
    int CopyEntry(const boost::filesystem::path& from, const boost::filesystem::path& to);
    bool CopyRegularFile(const boost::filesystem::path& from, const boost::filesystem::path& to);
    void AddBytes(std::uint64_t bytes);
    void LogProgress();

    CFolderTotals m_Expected;
    CFolderTotals m_Copied;
    std::set<std::pair<unsigned long long, unsigned long long>> m_Entered;
    long long m_nLastLogMs;
};
