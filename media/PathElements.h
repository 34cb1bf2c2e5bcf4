#pragma once
#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>

// The elements of p without "." and empty ones.
std::vector<std::string> PathElements(const boost::filesystem::path& p);
