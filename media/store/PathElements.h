#pragma once
#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>

// The elements of p without "." and empty ones.
std::vector<std::string> PathElements(const boost::filesystem::path& p);

// p's elements as the path's iteration gives them, joined by '/', so that paths equal element
// by element share one key: "Photo//a.jpg" and "Photo/a.jpg" give "Photo/a.jpg".
std::string PathKey(const boost::filesystem::path& p);
