/*
 * Lists the media files of device folders to a sink, marking each as new or already shown, and
 * counts new or recently changed files. GetMediaFileListExt turns the request into file types and
 * devices and loads each device's browsed list in the background. It walks each type folder once
 * through IterateFilesInFolder, which takes date and size from the walk's status and then either
 * counts files the list lacks or fills a reused record, updates the list and passes the record on.
 * The list is saved afterwards for paired devices only. CountNewFiles runs the same path in
 * counting mode, while CountFilesNewerThanLastAuth compares modification dates with a device's
 * last authorisation.
 */
#include <memory>

#include <boost/filesystem/operations.hpp>

#include "media/lists/FileHashes.h"
#include "media/lists/FileListBrowsed.h"
#include "media/store/FileSurveyor.h"
#include "media/store/FolderWalk.h"
#include "media/lists/MediaFileList.h"
#include "media/devices/SettingsManager.h"
#include "media/store/StorageStatus.h"
#include "platform/Functions.h"
#include "platform/Log.h"

namespace fs = boost::filesystem;

namespace {

// The devices a listing covers: the one of the MAC, or every paired device.
std::vector<CSyncDevice> DevicesToList(const std::string& mac)
{
    std::vector<CSyncDevice> devices;
    if (!mac.empty()) {
        devices.push_back(CSettingsManager::GetDeviceByMAC(mac));
        return devices;
    }
    // GetDevicesInfo hands over its objects: each one is deleted when owned goes out of scope,
    // after being copied into devices.
    std::vector<std::unique_ptr<CSyncDevice>> owned;
    for (CSyncDevice* device : CSettingsManager::GetDevicesInfo())
        owned.emplace_back(device);
    for (const auto& device : owned)
        devices.push_back(*device);
    return devices;
}

// Counts a listing's records without keeping them.
struct CListingCount : IListingSink {
    // Only the number of calls matters; the record is left as it is.
    void Add(std::uint64_t, CMediaFileExt&) override { ++m_llCount; }
    std::uint64_t m_llCount = 0;
};

} // namespace

std::vector<MediaFileType> CFileSurveyor::ParseFileTypes(int mask)
{
    std::vector<MediaFileType> types;
    // Bits above 13 are ignored, and of the rest, values between eFileTypeVideo and 256 are
    // dropped. Example: mask 256|512 yields both types, and 1<<14 yields none.
    for (int bit = 0; bit <= 13; ++bit) {
        const int value = 1 << bit;
        if ((mask & value) == 0)
            continue;
        if (value <= eFileTypeVideo || value >= 256)
            types.push_back(static_cast<MediaFileType>(value));
    }
    return types;
}

void CFileSurveyor::IterateFilesInFolder(IListingSink& sink, const fs::path& folder, const fs::path& base,
                                         const CSyncDevice& device, MediaFileType type, CFileListBrowsed& browsed,
                                         bool countingOnly)
{
    const fs::path typeFolder(GetFolderByFileType(type));
    // One record for the whole folder: a sink that only reads it leaves its texts' room in place.
    CMediaFileExt record;
    // The lambda needs the walk it is passed to, so walker is set right after construction, before
    // Run can call the lambda.
    const CFolderWalk* walker = nullptr;
    CFolderWalk walk(true, true, [&](const fs::path& p, const fs::path& relative, bool) {
        if (!IsOrdinaryFileName(p.filename().string()))
            return;
        // One status read, made with the folder's other entries, gives the date and the size.
        CFileListBrowsed::CFileBrowsed current{CSyncDate(), false};
        std::uint64_t size = 0;
        // A FIFO, socket or device is no stored file.
        if (!GetDateAndSize(*walker, p, current.m_Date, size) || !walker->EntryIsRegularFile())
            return;
        // The list key includes the type folder, so equal relative paths in two type folders are
        // separate entries.
        const fs::path key = typeFolder / relative;
        if (countingOnly) {
            // Counting only looks the file up, leaving the list and the record untouched, and
            // sends every new file with time 0.
            if (browsed.IsNew(device.m_strMac, key, current))
                sink.Add(0, record);
            return;
        }
        // Every field the sink reads is set again, because the sink may have taken over the
        // previous file's record.
        record.m_File.m_Path = relative.string();
        record.m_File.m_LastModDate = current.m_Date;
        record.m_File.m_FileType = type;
        record.m_strOwnerMac = device.m_strMac;
        record.m_llFileSize = size;
        // IsAlreadyBrowsed also marks the entry seen and stores the date, and these decide what
        // Save keeps.
        record.m_bNew = !browsed.IsAlreadyBrowsed(device.m_strMac, key, current);
        record.m_strHash = CFileHashes::GetHashForFile(device.m_strMac, key, p);
        sink.Add(static_cast<std::uint64_t>(current.m_Date.ToTimeT()), record);
    });
    walker = &walk;
    walk.ReadStatusesAhead();
    walk.Run(folder, base);
}

int CFileSurveyor::GetMediaFileListExt(IListingSink& sink, const CRequestMediaFileList& request,
                                       bool countingOnly)
{
    const std::vector<MediaFileType> types = ParseFileTypes(request.m_nFileTypes);
    const std::vector<CSyncDevice> devices = DevicesToList(request.m_strMac);
    std::set<fs::path> scanned;
    try {
        for (const CSyncDevice& device : devices) {
            // Each device gets a fresh list, and its destructor joins the loader even when a
            // folder read throws.
            CFileListBrowsed browsed;
            const std::wstring listFile = CFileListBrowsed::GetListFilePathByMAC(device.m_strMac);
            // The list loads while the first folder is read.
            if (!listFile.empty())
                browsed.InitializeInBackground(listFile);
            const fs::path deviceFolder = GetDeviceFolderPath(device.m_wstrName);
            for (const MediaFileType type : types) {
                // A device without a folder scans nothing but still reaches the save below.
                if (deviceFolder.empty())
                    break;
                const fs::path folder = deviceFolder / GetFolderByFileType(type);
                // A folder already walked for an earlier device is skipped, so no file is sent
                // twice.
                if (!scanned.insert(folder).second)
                    continue;
                IterateFilesInFolder(sink, folder, fs::path(), device, type, browsed, countingOnly);
            }
            // Only a paired device has a list of shown files.
            if (!countingOnly && !CSettingsManager::GetKeyForDeviceMAC(device.m_strMac).empty())
                browsed.Save();
        }
    } catch (const FSException& e) {
        // Exceptions of other types, which may include a load failure rethrown by WaitLoaded,
        // reach the caller.
        return e.m_nCode;
    } catch (const fs::filesystem_error& e) {
        CKRLog::LogData(e.what());
        return StorageStatus::eFileSystemError;
    }
    return 0;
}

int CFileSurveyor::CountNewFiles(const std::string&, CNewFilesInfo& out)
{
    CListingCount count;
    CRequestMediaFileList request;
    // 255 sets every type bit from 0 to 7, which ParseFileTypes then filters; the empty MAC covers
    // every paired device.
    request.m_nFileTypes = 255;
    const int result = GetMediaFileListExt(count, request, true);
    // The count is set even on failure, to the files counted before it.
    out.m_llCount = count.m_llCount;
    return result;
}

int CFileSurveyor::CountFilesNewerThanLastAuth(const CSyncDevice& device)
{
    const CSyncDate since = device.GetLastAuthDate();
    int count = 0;
    std::set<fs::path> counted;
    try {
        for (const CSyncDevice& other : DevicesToList(std::string())) {
            // Skips the device itself and any other device of the same name, whose folder would be
            // the same.
            if (other.m_wstrName == device.m_wstrName)
                continue;
            const fs::path folder = GetDeviceFolderPath(other.m_wstrName);
            if (folder.empty() || !counted.insert(folder).second || !fs::exists(folder))
                continue;
            for (fs::recursive_directory_iterator it(folder), end; it != end; ++it) {
                if (fs::is_directory(it->status()))
                    continue;
                const CSyncDate modified = GetLastModDate(it->path());
                // A date that could not be read is special and never counts.
                if (!modified.m_Time.is_special() && modified >= since)
                    ++count;
            }
        }
    } catch (const fs::filesystem_error& e) {
        // An error ends the count early, and what was counted so far is returned.
        CKRLog::LogData(e.what());
    }
    return count;
}
