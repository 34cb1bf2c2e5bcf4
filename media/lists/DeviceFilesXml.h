#pragma once
#include <functional>
#include <string>
#include <string_view>

#include <boost/filesystem/path.hpp>

#include "media/lists/DeviceFilesXmlScan.h"

// The service's own XML files of per-device file entries ("hashes.cfg", the lists of shown
// files): <Root><Device mac="..."><File path="..." .../></Device></Root>.

// Calls onFile with the device's MAC address and the File element's attributes for every
// entry. A missing file reads as empty; an unreadable or damaged one is logged, with
// consequence said after the reason, and reads as empty. The form the service writes is read
// straight, any other through the property tree.
void ReadDeviceFilesXml(const boost::filesystem::path& path, const std::string& consequence,
                        const DeviceFileVisit& onFile);

// The text of such a file, built straight (byte for byte what the property tree writer makes
// of the same document): Devices in the order started, each with its Files in the order added.
class CDeviceFilesXmlText {
public:
    CDeviceFilesXmlText();
    void StartDevice(const std::string& mac);
    // A File element with two attributes, in this order, in the device started last.
    void AddFile(const char* firstName, std::string_view firstValue, const char* secondName,
                 std::string_view secondValue);
    // The whole text; the object is done with.
    std::string Finish();

private:
    void CloseDevice();

    std::string m_Text;
    bool m_bRootOpen;   // "<Root" written, its '>' not yet
    bool m_bDeviceOpen; // a Device start tag written without its '>'
    bool m_bDeviceHasFiles;
};

// Writes the text whole or not at all (logged when it fails).
bool WriteDeviceFilesXml(const boost::filesystem::path& path, const std::string& text);
