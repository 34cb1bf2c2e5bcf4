#pragma once
#include <cstdint>
#include <string>

// A request for a file of the requesting device's own Sync Folder.
struct CBalancedFileInfo {
    std::wstring m_wstrPath;               // path inside the Sync Folder
    std::uint64_t m_llLastReceivedByte = 0; // offset from which to send
    std::string m_strOwnerMac;             // set by the service, never read from the message
};
