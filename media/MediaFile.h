#pragma once
#include <cstdint>
#include <string>

#include <boost/filesystem/path.hpp>

#include "media/MediaEnums.h"
#include "media/SyncDate.h"

// One media file as the device names it.
class CMediaFile {
public:
    CMediaFile();
    // m_Path is the path's text unchanged.
    CMediaFile(const boost::filesystem::path& path, const std::string& dateText, const int& type,
               const std::uint64_t& lastReceivedByte);
    // m_Path is the wide path without its ":nopm:" markers.
    CMediaFile(const std::wstring& widePath, const std::string& dateText, const int& type,
               const std::uint64_t& lastReceivedByte);

    void SetFilePath(const std::wstring& widePath);

    std::string m_Path;      // relative path on the computer (UTF-8)
    std::wstring m_wstrPath; // relative path as the device sent it
    CSyncDate m_LastModDate;
    int m_FileType;          // a MediaFileType value
    std::uint64_t m_llLastReceivedByte;
};

// Announcement of a block of raw bytes following a message.
class CTransferInfo {
public:
    CTransferInfo();
    CTransferInfo(const std::uint64_t& size, const std::string& hash);

    std::uint64_t m_llSize;
    std::string m_strHash; // SHA-256 of the whole file, or "0" while more pieces follow
};

// One upload packet.
class CTransferMediaFileInfo {
public:
    CTransferMediaFileInfo();
    // A negative size is refused and leaves the size 0.
    CTransferMediaFileInfo(const int& size, const boost::filesystem::path& path, const std::string& dateText,
                           const std::string& hash, const int& type, const std::uint64_t& lastReceivedByte);

    CMediaFile m_File;
    CTransferInfo m_Info;
};

// Header of a file the server pushes to a device.
class CTransferInfoExt {
public:
    CTransferInfo m_Info;
    std::wstring m_wstrFileName; // name shown to the device
};

// One entry of a file list sent to a device.
class CMediaFileExt {
public:
    CMediaFileExt();
    CMediaFileExt(const boost::filesystem::path& path, const std::string& dateText, const int& type,
                  const std::string& ownerMac, const std::uint64_t& lastReceivedByte,
                  const std::uint64_t& fileSize, const std::string& hash, const bool& isNew);

    CMediaFile m_File;
    std::string m_strOwnerMac;
    std::uint64_t m_llFileSize;
    std::string m_strHash;
    bool m_bNew; // not met by an earlier listing of the owner's folder
};

// One entry of a Sync Folder balancing list.
class CBalancedFile {
public:
    CBalancedFile();
    CBalancedFile(const boost::filesystem::path& path, const std::string& dateText, const int& type,
                  const std::uint64_t& lastReceivedByte, const std::uint64_t& size, const std::string& hash,
                  const boost::filesystem::path& absolutePath);
    explicit CBalancedFile(const CMediaFile& file);

    CMediaFile m_File;
    std::uint64_t m_llSize;
    std::string m_strHash;
    boost::filesystem::path m_AbsolutePath; // never sent to a device
};

// Request for the browsable list.
class CRequestMediaFileList {
public:
    std::string m_strMac;    // empty: every paired device
    int m_nFileTypes = -1;   // mask of MediaFileType bits; -1 when the request carries none
};

// Answer to a count request.
class CNewFilesInfo {
public:
    std::uint64_t m_llCount = 0;
};

// Extra argument of the balancing call; read by no one.
class CBalanceInfo {
};
