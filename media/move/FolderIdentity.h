#pragma once
#include <set>
#include <utility>

#include <boost/filesystem/path.hpp>

// Folders by device and inode.
using CFolderIds = std::set<std::pair<unsigned long long, unsigned long long>>;

// Folders compared by what they are, not by how their path is written: by device and inode
// where both exist, otherwise by their paths with links, "." and ".." resolved.

// The same folder.
bool IsSameFolder(const boost::filesystem::path& a, const boost::filesystem::path& b);
// target is folder itself or lies inside it, also through a link or a bind mount.
bool LiesInside(const boost::filesystem::path& folder, const boost::filesystem::path& target);
// One of the two folders is the other or lies inside it.
bool FoldersOverlap(const boost::filesystem::path& a, const boost::filesystem::path& b);
// target, or a folder above it, is one of folders, whatever path leads there (a link, a bind
// mount); parts of target that do not exist yet are passed over.
bool ReachesInto(const CFolderIds& folders, const boost::filesystem::path& target);
