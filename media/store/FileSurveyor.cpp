/*
 * Holds the main folder M of the CFileSurveyor singleton, guarded by a mutex, together with the
 * start-up and per-device folder operations on it. Initialize runs at start: a first run creates M
 * and stamps it, otherwise a missing or replaced M is reported through the events pointer set by
 * SetStorageEvents. Device operations build the device folder with GetDeviceFolderPath and treat
 * an empty result as a refused name.
 */
#include "media/store/FileSurveyor.h"

#include <boost/filesystem/operations.hpp>

#include "media/devices/SettingsManager.h"
#include "media/store/StorageEvents.h"
#include "media/store/StorageStatus.h"
#include "platform/Functions.h"
#include "platform/Log.h"

namespace fs = boost::filesystem;

const std::wstring CFileSurveyor::strTmpSuffix = L"_tmp";
const std::string CFileSurveyor::strCopySuffix = " - Copy";
const std::string CFileSurveyor::strUnlinkedSuffix = " (unlinked)";

CFileSurveyor::FSException::~FSException() = default;

const char* CFileSurveyor::FSException::what() const noexcept { return ""; }

CFileSurveyor& CFileSurveyor::Instance()
{
    // A function-local static, so the instance and its M, read from the settings, are created on
    // first use.
    static CFileSurveyor instance;
    return instance;
}

CFileSurveyor::CFileSurveyor()
    : m_MainFolder(PathFromWide(CSettingsManager::RetrieveMainFolderPath())), m_pStorageEvents(nullptr)
{
}

void CFileSurveyor::Initialize()
{
    if (IsFirstRun()) {
        RecreateMainFolder();
        return;
    }
    if (LookAtMainFolder() == CMainFolderStamp::eKnown)
        return;
    // The pointer is loaded once into a local, so the test and the call see the same value; null
    // reports nothing.
    if (CStorageEvents* events = m_pStorageEvents.load())
        events->SetStorageLost(true);
}

bool CFileSurveyor::IsFirstRun()
{
    const fs::path marker(GetFirstRunMarkerPath());
    boost::system::error_code ec;
    if (!fs::exists(marker, ec))
        return false;
    // The marker is removed on the first check, so only the first call after it appears returns
    // true.
    DeleteFile(marker);
    return true;
}

bool CFileSurveyor::MainFolderExists()
{
    boost::system::error_code ec;
    return fs::exists(GetMainFolder(), ec);
}

CMainFolderStamp::Presence CFileSurveyor::LookAtMainFolder() { return m_MainFolderStamp.Look(GetMainFolder()); }

int CFileSurveyor::RecreateMainFolder()
{
    const fs::path folder = GetMainFolder();
    // The stamp is taken only once the folder exists; either step failing gives 1.
    return CreateDirectories(folder) && m_MainFolderStamp.Take(folder) ? 0 : 1;
}

void CFileSurveyor::SetMainFolder(const fs::path& path)
{
    utils::CAutoLock lock(m_MainFolderMutex);
    m_MainFolder = path;
}

fs::path CFileSurveyor::GetMainFolder()
{
    utils::CAutoLock lock(m_MainFolderMutex);
    return m_MainFolder;
}

std::wstring CFileSurveyor::GetMainFolderPathWStr() { return WideFromPath(GetMainFolder()); }

void CFileSurveyor::SetStorageEvents(CStorageEvents* events) { m_pStorageEvents.store(events); }

int CFileSurveyor::CheckDeviceStorage(const std::wstring& deviceName)
{
    if (!MainFolderExists())
        return StorageStatus::eStorageNotFound;
    const fs::path folder = GetDeviceFolderPath(deviceName);
    if (folder.empty())
        return StorageStatus::eFileSystemError;
    const fs::path syncPath = folder / GetFolderByFileType(eFileTypeSyncFolder);
    if (!StaysInMainFolder(syncPath)) {
        CKRLog::LogData("Storage path refused: " + syncPath.string());
        return StorageStatus::eFileSystemError;
    }
    if (!CreateDirectories(folder) || !CreateDirectories(syncPath))
        return StorageStatus::eFileSystemError;
    return 0;
}

bool CFileSurveyor::RenameDevice(const std::wstring& oldName, const std::wstring& newName)
{
    const fs::path from = GetDeviceFolderPath(oldName);
    const fs::path to = GetDeviceFolderPath(newName);
    if (from.empty() || to.empty())
        return false;
    boost::system::error_code ec;
    // symlink_status does not follow links, so a device folder that is a dangling link still
    // counts as present and is renamed.
    if (!fs::exists(fs::symlink_status(from, ec)))
        return true;
    return Rename(from, to) == 0;
}

int CFileSurveyor::UnlinkDevice(const CSyncDevice& device, bool deleteFiles)
{
    const fs::path folder = GetDeviceFolderPath(device.m_wstrName);
    if (folder.empty())
        return StorageStatus::eFileSystemError;
    if (deleteFiles)
        return DeleteDirectory(folder, true);
    boost::system::error_code ec;
    if (!fs::exists(fs::symlink_status(folder, ec)))
        return 0;
    // For device Phone the folder moves to "Phone (unlinked)", or to a free " - Copy" form of that
    // name; a folder that vanished meanwhile counts as done.
    const int result = MoveToFreeName(folder, fs::path(folder.string() + strUnlinkedSuffix), nullptr);
    return result == StorageStatus::eNotFound ? 0 : result;
}
