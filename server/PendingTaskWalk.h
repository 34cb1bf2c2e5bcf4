#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "server/PendingPath.h"

// The files of one pending task, found without following any symbolic link: each file the task
// names, and every regular file below each folder it names, in the order the folders yield
// their entries. Links, FIFOs, sockets and devices below a folder are passed over; a folder
// (device and inode) is entered at most once per task. Reads the disk; not thread-safe.
class CPendingTaskWalk {
public:
    enum class Outcome { eListed, eRefused, eStopped };

    // The walk ends with eStopped soon after stop answers true; it looks between entries.
    CPendingTaskWalk(std::size_t maxFiles, std::function<bool()> stop);

    // Adds the files of one task path (absolute, lexically normal) to files and their sizes to
    // size; isFolder tells whether the path named a folder. eRefused, with Problem() set, when
    // the path is a symbolic link, is neither a regular file nor a folder, cannot be read, or
    // the task would hold more than maxFiles files.
    Outcome Add(const std::wstring& path, std::deque<PendingPath>& files, std::uint64_t& size, bool& isFolder);
    // Why the last Add refused its path (UTF-8, the path included).
    const std::string& Problem() const { return m_strProblem; }

private:
    Outcome Walk(int folderFd, const std::string& folder, const std::shared_ptr<const CPendingRoot>& root,
                 const std::wstring& wideRoot, std::deque<PendingPath>& files, std::uint64_t& size);
    Outcome Refuse(const std::string& problem);

    std::size_t m_nMaxFiles;
    std::function<bool()> m_Stop;
    std::size_t m_nFiles = 0;
    std::set<std::pair<std::uint64_t, std::uint64_t>> m_Entered;
    std::string m_strProblem;
};
