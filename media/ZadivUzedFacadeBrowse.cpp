/*
 * The sending, listing and balancing half of the facade. Each method forwards to CFileSurveyor: to
 * the instance, except ReadForSending, which calls a static member. Wide paths from callers are
 * converted with CFileSurveyor::PathFromWide before being passed on. Results come back unchanged.
 */
#include "media/send/BalancedFileInfo.h"
#include "media/store/FileSurveyor.h"
#include "media/ZadivUzedFacade.h"

bool CZadivUzedFacade::SendMediaFile(CMediaFileExt file, IDownloadConnection& connection, FileScaleType scale)
{
    return CFileSurveyor::Instance().SendMediaFile(file, connection, scale);
}

bool CZadivUzedFacade::SendBalancedFile(CBalancedFileInfo info, IDownloadConnection& connection)
{
    return CFileSurveyor::Instance().SendBalancedFile(info, connection);
}

bool CZadivUzedFacade::SendFileToSocket(IDownloadConnection& connection, int fd, std::uint64_t size,
                                        const std::wstring& path) const
{
    // The wide path is converted here, so callers never deal with the surveyor's own path form.
    return CFileSurveyor::Instance().SendFileToSocket(connection, fd, size, CFileSurveyor::PathFromWide(path));
}

bool CZadivUzedFacade::ReadForSending(int fd, std::uint64_t size, std::vector<char>& bytes, std::string& hash) const
{
    return CFileSurveyor::ReadForSending(fd, size, bytes, hash);
}

bool CZadivUzedFacade::SendReadBytes(IDownloadConnection& connection, const std::vector<char>& bytes,
                                     const std::string& hash, const std::wstring& path) const
{
    return CFileSurveyor::Instance().SendReadBytes(connection, bytes, hash, CFileSurveyor::PathFromWide(path));
}

int CZadivUzedFacade::BalanceFileListForDevice(const CSyncDevice& device, const CMediaFileList& list,
                                               CBalancedFileList& out, const CBalanceInfo& info) const
{
    // The surveyor takes the balance info before the list, the reverse of this method's parameter
    // order.
    return CFileSurveyor::Instance().BalanceFileList(device, info, list, out);
}

int CZadivUzedFacade::GetMediaFileListExt(IListingSink& out, const CRequestMediaFileList& request) const
{
    // The surveyor's third argument is always false from this entry.
    return CFileSurveyor::Instance().GetMediaFileListExt(out, request, false);
}

int CZadivUzedFacade::CountNewFiles(const CSyncDevice& device, CNewFilesInfo& out) const
{
    // Only the device's MAC is passed on; the rest of the record plays no part in the count.
    return CFileSurveyor::Instance().CountNewFiles(device.m_strMac, out);
}
