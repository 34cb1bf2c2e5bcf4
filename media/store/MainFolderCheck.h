#pragma once
#include <string>
#include <sys/stat.h>
#include <unordered_map>

#include <boost/filesystem/path.hpp>

// CFileSurveyor::StaysInMainFolder for many files of a few folders: the answer for each
// folder is kept, so that a file then costs one status read of its own. One object serves one
// thread for one pass over the store.
class CMainFolderCheck {
public:
    enum Result { eOutside, eAbsent, ePresent };

    CMainFolderCheck() = default;
    ~CMainFolderCheck();
    CMainFolderCheck(const CMainFolderCheck&) = delete;
    CMainFolderCheck& operator=(const CMainFolderCheck&) = delete;

    // eOutside when StaysInMainFolder(p) is false; otherwise ePresent with status holding the
    // status of p itself (links not followed), or eAbsent when there is nothing at p. Waits on
    // the disk.
    Result Check(const boost::filesystem::path& p, struct stat& status);

private:
    bool FolderStays(const std::string& folder);
    // lstat of p, read through the open folder when p's folder is the last one read.
    int StatusOf(const boost::filesystem::path& p, const std::string& folder, struct stat& status);

    std::unordered_map<std::string, bool> m_Folders;
    // The folder read last, held open so that its files' statuses need no walk of its path.
    std::string m_strOpenFolder;
    int m_nOpenFolder = -1;
};
