/*
 * Implements the settings, device and receive operations of the facade. Each one forwards to
 * CSettingsManager's static functions or to the CFileSurveyor singleton and passes their status
 * code back unchanged. Only two methods add logic. UnlinkDevice puts the folder's removal before
 * the record's. SetLastSyncDateForDevice asks for a hash store commit after a successful date
 * save. SaveEverythingPending gathers the three kinds of deferred writes in one call.
 */
#include "media/ZadivUzedFacade.h"

#include "media/lists/FileHashes.h"
#include "media/store/FileSurveyor.h"
#include "media/devices/SettingsManager.h"
#include "platform/LaterSave.h"

CZadivUzedFacade& CZadivUzedFacade::Instance()
{
    // A function-local static, built on the first call; C++11 makes that first construction
    // thread-safe.
    static CZadivUzedFacade instance;
    return instance;
}

int CZadivUzedFacade::AuthoriseDevice(CSyncDevice& device, const bool& allowNew) const
{
    return CSettingsManager::AuthoriseDevice(device, allowNew);
}

std::vector<CSyncDevice*> CZadivUzedFacade::GetDevicesInfo() const { return CSettingsManager::GetDevicesInfo(); }

int CZadivUzedFacade::SetDeviceProperty(const std::string& mac, const std::string& property, const int& value) const
{
    return CSettingsManager::SetDeviceProperty(mac, property, value);
}

int CZadivUzedFacade::UnlinkDevice(const std::string& mac, bool deleteFiles) const
{
    // A MAC with no record is passed straight to the settings side, which answers for it on its
    // own (eInvalidDevice for the unknown MAC, eFailed otherwise). No folder work is attempted.
    if (CSettingsManager::GetKeyForDeviceMAC(mac).empty())
        return CSettingsManager::UnlinkDevice(mac);
    const CSyncDevice device = CSettingsManager::GetDeviceByMAC(mac);
    // The files are handled first. If CFileSurveyor fails, the record stays, so the device still
    // maps to its folder and the unlink can be tried again.
    const int result = CFileSurveyor::Instance().UnlinkDevice(device, deleteFiles);
    if (result != 0)
        return result;
    return CSettingsManager::UnlinkDevice(device.m_strMac);
}

int CZadivUzedFacade::SetLastSyncDateForDevice(const CSyncDevice& device, const CSyncDate& date) const
{
    const int result =
        CSettingsManager::SaveLastSyncDateForDevice(device.m_strMac, date.ToStr(CSyncDate::GeneralMask, false));
    // The hash store commit is requested only when the date was stored (result 0). A failed save
    // leaves the store as it was.
    if (result == 0)
        CFileHashes::CommitLater();
    return result;
}

void CZadivUzedFacade::SaveDeviceDates() const { CSettingsManager::SavePendingDeviceDates(); }

void CZadivUzedFacade::SaveEverythingPending() const
{
    // Scheduled callbacks run first. The two direct saves then write whatever was still held back.
    CLaterSave::RunPending();
    CSettingsManager::SavePendingDeviceDates();
    CFileHashes::SavePending();
}

int CZadivUzedFacade::GetSaves(const std::string& name, std::string& value, const CSyncDevice& device) const
{
    return CSettingsManager::GetSaves(name, value, device.m_strMac);
}

int CZadivUzedFacade::SetSaves(const std::string& name, const std::string& value, const CSyncDevice& device) const
{
    return CSettingsManager::SetSaves(name, value, device.m_strMac);
}

int CZadivUzedFacade::SetInterfaceLanguage(const std::string& language) const
{
    return CSettingsManager::SaveInterfaceLanguage(language);
}

std::wstring CZadivUzedFacade::GetMainFolderPathWStr() const
{
    return CFileSurveyor::Instance().GetMainFolderPathWStr();
}

int CZadivUzedFacade::RecreateMainFolder() const { return CFileSurveyor::Instance().RecreateMainFolder(); }

int CZadivUzedFacade::SetMainFolderPath(const std::wstring& path) const
{
    return CFileSurveyor::Instance().SetMainFolderPath(path);
}

int CZadivUzedFacade::RecieveMediaFile(const CTransferMediaFileInfo& info, IUploadConnection& connection) const
{
    return CFileSurveyor::Instance().RecieveMediaFile(info, connection);
}

int CZadivUzedFacade::EndFileReceive(const CTransferMediaFileInfo& info, const CSyncDevice& device) const
{
    return CFileSurveyor::Instance().EndFileReceive(info, device);
}

int CZadivUzedFacade::CheckFileListForDevice(const CSyncDevice& device, const CMediaFileList& list,
                                             CMediaFileList& out) const
{
    return CFileSurveyor::Instance().CheckFileListPresence(device, list, out);
}
