#pragma once
#include <string>

#include <boost/filesystem/path.hpp>

// The main folder's mark: a hidden file of the service's own in the folder, holding a random id.
// It is read wherever the folder's drive comes back and whatever the process sees of the block
// devices; a byte copy of the drive carries it too.

// The mark's file name in the folder: a device folder of that name is refused.
extern const char kMainFolderMarkName[];

// Whether the text has the form of a mark's id.
bool IsMainFolderMarkId(const std::string& text);
// The id that the folder's mark holds; empty where it has none that can be read. Waits on the
// disk.
std::string ReadMainFolderMark(const boost::filesystem::path& folder);
// Writes a mark with a new id into the folder and answers the id; empty, with one log line,
// when it cannot be written. Waits on the disk.
std::string WriteMainFolderMark(const boost::filesystem::path& folder);
