#pragma once
#include <atomic>

#include <boost/filesystem/path.hpp>

enum class TreeDeletion { eDone, eStopped, eFailed };

// Removes folder with everything below it, links removed and never followed; when folder
// itself is a link to a folder, the folder behind it goes and then the link. Nothing there is
// done. Waits on the disk; stop (when given) is looked at before each entry, and a stopped
// deletion leaves a smaller tree behind. A failure is logged with its cause.
TreeDeletion DeleteFolderTree(const boost::filesystem::path& folder, const std::atomic<bool>* stop);
