#pragma once
#include <functional>
#include <string>

#include <boost/filesystem/path.hpp>
#include <boost/property_tree/ptree.hpp>

// The service's own XML files of per-device file entries ("hashes.cfg", the lists of shown
// files): <Root><Device mac="..."><File path="..." .../></Device></Root>.

// Calls onFile with the device's MAC address and the File element's attributes for every
// entry. A missing file reads as empty; an unreadable or damaged one is logged, with
// consequence said after the reason, and reads as empty.
void ReadDeviceFilesXml(const boost::filesystem::path& path, const std::string& consequence,
                        const std::function<void(const std::string& mac, const boost::property_tree::ptree& attributes)>& onFile);

// Writes the document whole or not at all (logged when it fails).
bool WriteDeviceFilesXml(const boost::filesystem::path& path, const boost::property_tree::ptree& document);
