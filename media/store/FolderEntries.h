#pragma once
#include <string>
#include <vector>

// One entry of a folder as the folder itself gives it.
struct CFolderEntry {
    std::string m_strName;
    unsigned char m_nType; // DT_REG, DT_DIR, DT_LNK, ...; DT_UNKNOWN where the file system gives none
};

// The entries of the open folder but "." and "..", in the order it yields them; the
// descriptor stays open and is not moved. False, with errno set, when it cannot be read.
bool ReadFolderEntries(int folderFd, std::vector<CFolderEntry>& entries);

// The type of an entry: its own when the folder gave one, otherwise read from its status
// (links not followed); DT_UNKNOWN when that fails.
unsigned char EntryType(int folderFd, const CFolderEntry& entry);
