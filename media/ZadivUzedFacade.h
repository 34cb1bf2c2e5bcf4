#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "media/MediaFile.h"
#include "media/lists/MediaFileList.h"
#include "media/SyncDate.h"
#include "media/devices/SyncDevice.h"

class IDownloadConnection;
class IUploadConnection;
struct CBalancedFileInfo;

// The one entry through which the connection handlers and the web handlers reach the media
// library. Stateless; most operations forward to CSettingsManager or CFileSurveyor and return
// their result unchanged.
class CZadivUzedFacade {
public:
    static CZadivUzedFacade& Instance();

    CZadivUzedFacade(const CZadivUzedFacade&) = delete;
    CZadivUzedFacade& operator=(const CZadivUzedFacade&) = delete;

    // The pairing decision: a known device is accepted, a new one only when allowNew.
    int AuthoriseDevice(CSyncDevice& device, const bool& allowNew) const;
    // Newly allocated records; the caller deletes them.
    std::vector<CSyncDevice*> GetDevicesInfo() const;
    int SetDeviceProperty(const std::string& mac, const std::string& property, const int& value) const;
    // Removes the device's folder (or moves it to a free "(unlinked)" name), then its record.
    int UnlinkDevice(const std::string& mac, bool deleteFiles) const;
    // Stores the end of a synchronisation (writing the settings file, pending transfer dates
    // with it) and, when an entry changed, has the content hash store written in the
    // background: the answer does not wait for that write.
    int SetLastSyncDateForDevice(const CSyncDevice& device, const CSyncDate& date) const;
    // Writes the transfer dates still in memory (a device connection ends).
    void SaveDeviceDates() const;
    // Writes every save still waiting: transfer dates and changed hashes (a normal stop).
    void SaveEverythingPending() const;
    int GetSaves(const std::string& name, std::string& value, const CSyncDevice& device) const;
    int SetSaves(const std::string& name, const std::string& value, const CSyncDevice& device) const;
    int SetInterfaceLanguage(const std::string& language) const;
    std::wstring GetMainFolderPathWStr() const;
    int RecreateMainFolder() const;
    // Moves the main storage folder (CFileSurveyor::SetMainFolderPath); the caller holds the busy state.
    int SetMainFolderPath(const std::wstring& path) const;
    int RecieveMediaFile(const CTransferMediaFileInfo& info, IUploadConnection& connection) const;
    int EndFileReceive(const CTransferMediaFileInfo& info, const CSyncDevice& device) const;
    int CheckFileListForDevice(const CSyncDevice& device, const CMediaFileList& list, CMediaFileList& out) const;
    // File sending and listings (ZadivUzedFacadeBrowse.cpp).
    bool SendMediaFile(CMediaFileExt file, IDownloadConnection& connection, FileScaleType scale);
    bool SendBalancedFile(CBalancedFileInfo info, IDownloadConnection& connection);
    // The push form of a file send: size bytes of the open file fd, named after the wide path.
    bool SendFileToSocket(IDownloadConnection& connection, int fd, std::uint64_t size, const std::wstring& path) const;
    // The push form for a file read ahead (CFileSurveyor::ReadForSending, SendReadBytes).
    bool ReadForSending(int fd, std::uint64_t size, std::vector<char>& bytes, std::string& hash) const;
    bool SendReadBytes(IDownloadConnection& connection, const std::vector<char>& bytes, const std::string& hash,
                       const std::wstring& path) const;
    int BalanceFileListForDevice(const CSyncDevice& device, const CMediaFileList& list, CBalancedFileList& out,
                                 const CBalanceInfo& info) const;
    // The browsable listing put in the sink (CFileSurveyor::GetMediaFileListExt).
    int GetMediaFileListExt(IListingSink& out, const CRequestMediaFileList& request) const;
    int CountNewFiles(const CSyncDevice& device, CNewFilesInfo& out) const;

private:
    CZadivUzedFacade() = default;
};
