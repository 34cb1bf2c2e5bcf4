/*
 * Handles the browse and sync commands that send listings, files, balanced lists and named values,
 * plus the hooks that other code calls to write file transfers onto this connection. Most commands
 * parse the received body into a record, call the facade singleton, and answer with a status and
 * record under the current request id. A body that fails to parse is logged and returns false with
 * no reply. Replies built here take m_SendMutex, so they cannot interleave with the keep-alive
 * thread's pings.
 */
#include <memory>
#include <utility>
#include <vector>

#include "media/send/BalancedFileInfo.h"
#include "media/lists/MediaFileList.h"
#include "media/devices/OptionRecords.h"
#include "media/ZadivUzedFacade.h"
#include "platform/Functions.h"
#include "platform/Log.h"
#include "protocol/FileListMessages.h"
#include "protocol/FileListReply.h"
#include "protocol/FileMessages.h"
#include "protocol/HandshakeMessages.h"
#include "protocol/ListingReply.h"
#include "protocol/StatusCodes.h"
#include "server/ServiceConnection.h"
#include "server/ServiceCore.h"
#include "server/StorageWriteGuard.h"

CSyncDevice CServerConnection::GetPairedDevice() { return m_Device; }

std::string CServerConnection::GetConnectionId() { return GetConnectionInfo(); }

// Builds a status-OK reply carrying the transfer record and appends the file's first bytes to the
// same buffer, so the header and first chunk go out in one send. An empty buffer from
// PrepareResponseBuffer sends nothing and returns false.
bool CServerConnection::SendTransferInfo(const CTransferInfo& info, const char* first, std::size_t firstSize)
{
    utils::CAutoLock lock(m_SendMutex);
    std::vector<char> bytes =
        PrepareResponseBuffer(*m_pResponseCreator, info, StandardResponse(eStatusOK), m_nRequestId, eStandardResponse);
    if (bytes.empty())
        return false;
    // One reserve before the insert means the append grows the buffer at most once.
    bytes.reserve(bytes.size() + firstSize);
    bytes.insert(bytes.end(), first, first + firstSize);
    return m_SendBuffer.SendBuffer(std::move(bytes));
}

// Same as SendTransferInfo, but framed as a request with command eSendPendingFile and request id 0
// instead of a reply to the current request.
bool CServerConnection::SendTransferRequest(const CTransferInfoExt& info, const char* first, std::size_t firstSize)
{
    utils::CAutoLock lock(m_SendMutex);
    std::vector<char> bytes = PrepareRequestBuffer(*m_pResponseCreator, info, eSendPendingFile, 0);
    if (bytes.empty())
        return false;
    bytes.reserve(bytes.size() + firstSize);
    bytes.insert(bytes.end(), first, first + firstSize);
    return m_SendBuffer.SendBuffer(std::move(bytes));
}

bool CServerConnection::SendRawBytes(const char* data, std::size_t size)
{
    // A zero-length call returns true without taking the lock or sending anything.
    if (size == 0)
        return true;
    utils::CAutoLock lock(m_SendMutex);
    // The bytes are copied into a new vector, which the send buffer then takes.
    return m_SendBuffer.SendBuffer(std::vector<char>(data, data + size));
}

bool CServerConnection::RefusesBrowsing()
{
    // Other connection types and permitted devices get false, so the caller carries on; on true
    // the refusal has already been sent and the caller returns false.
    if (m_ConnType != eConnBrowse || m_Device.m_bAllowBrowsing)
        return false;
    CKRLog::LogData(GetConnectionInfo() + " Browsing is not allowed for this device");
    SendBuffer(eStatusBrowsingNotAllowed);
    return true;
}

bool CServerConnection::SendDevices()
{
    std::vector<CDeviceShortInfo> devices;
    for (CSyncDevice* stored : CZadivUzedFacade::Instance().GetDevicesInfo()) {
        // Each device the facade returns is owned here: the unique_ptr deletes it once its short
        // info is copied, also if push_back throws.
        const std::unique_ptr<CSyncDevice> device(stored);
        devices.push_back({device->m_wstrName, device->m_strMac, device->m_DeviceType, device->m_DeviceOS});
    }
    return SendReply(devices, eStatusOK);
}

bool CServerConnection::SendFileList()
{
    if (RefusesBrowsing())
        return false;
    CRequestMediaFileList request;
    if (!ParseRecord(ReceivedBody(), request)) {
        CKRLog::LogData(GetConnectionInfo() + " SendFileList. Failed to parse incoming data");
        return false;
    }
    std::vector<char> reply;
    {
        // The listing lives only in this block, so its memory is released before the send takes
        // the lock.
        CListingReply listing;
        const int code = CZadivUzedFacade::Instance().GetMediaFileListExt(listing, request);
        // What the listing freed (the lists of shown files, the folders' entries) goes back
        // before the reply takes memory of its own.
        ReturnFreedMemory();
        reply = BuildFileListReply(*m_pResponseCreator, listing, code, m_nRequestId);
    }
    utils::CAutoLock lock(m_SendMutex);
    // The lock stays held through the log call, which reads the bytes just sent from the send
    // buffer.
    const bool sent = m_SendBuffer.SendBuffer(std::move(reply));
    // The line of a long reply is written once the device has it; the send buffer holds its bytes.
    LogFileListReply(*m_pResponseCreator, m_SendBuffer.m_Buffer);
    return sent;
}

bool CServerConnection::SendMediaFile()
{
    if (RefusesBrowsing())
        return false;
    CMediaFileExt file;
    // The scale starts at eScaleOriginal and is passed to ParseRecord, which may overwrite it.
    int scale = eScaleOriginal;
    if (!ParseRecord(ReceivedBody(), file, scale)) {
        CKRLog::LogData(GetConnectionInfo() + " SendMediaFile. Failed to parse incoming data");
        return false;
    }
    return CZadivUzedFacade::Instance().SendMediaFile(file, *this, static_cast<FileScaleType>(scale));
}

bool CServerConnection::SendBalancedFile()
{
    CBalancedFileInfo info;
    if (!ParseRecord(ReceivedBody(), info)) {
        CKRLog::LogData(GetConnectionInfo() + " SendBalancedFile. Failed to parse incoming data");
        return false;
    }
    // Whatever owner the body named is replaced with the authorised device's MAC.
    info.m_strOwnerMac = m_Device.m_strMac;
    return CZadivUzedFacade::Instance().SendBalancedFile(info, *this);
}

bool CServerConnection::SendNewFilesQuantity()
{
    CNewFilesInfo info;
    int code = eStatusOK;
    // A device not flagged for notification gets an empty info with status OK, and nothing is
    // counted.
    if (m_Device.m_bShouldBeNotified)
        code = CZadivUzedFacade::Instance().CountNewFiles(m_Device, info);
    return SendReply(info, code);
}

bool CServerConnection::BalanceFileList()
{
    CMediaFileList list;
    if (!ParseRecord(ReceivedBody(), list)) {
        CKRLog::LogData(GetConnectionInfo() + " BalanceFileList. Failed to parse incoming data");
        return false;
    }
    // The body's memory goes back before the balancing builds its own lists.
    m_RecvBuffer.PrepareBuffer();
    CBalancedFileList balanced;
    const CStorageWriteGuard write;
    // When the write guard is not held, the device gets eStatusServerBusy with an empty balanced
    // list and no balancing runs.
    if (!write.Held())
        return SendReply(balanced, eStatusServerBusy);
    // Pings keep the device waiting during a possibly long balance; StopLongTerm joins the thread,
    // so afterwards only this thread sends.
    StartLongTerm();
    const int code = CZadivUzedFacade::Instance().BalanceFileListForDevice(m_Device, list, balanced, CBalanceInfo());
    StopLongTerm();
    utils::CAutoLock lock(m_SendMutex);
    const bool sent = m_SendBuffer.SendBuffer(BuildFileListReply(*m_pResponseCreator, balanced, code, m_nRequestId));
    // The line of a long reply is written once the device has it; the send buffer holds its bytes.
    LogFileListReply(*m_pResponseCreator, m_SendBuffer.m_Buffer);
    return sent;
}

bool CServerConnection::SetSaves()
{
    CRequestSaves saves;
    if (!ParseRecord(ReceivedBody(), saves)) {
        CKRLog::LogData(GetConnectionInfo() + " SetSaves. Failed to parse incoming data");
        return false;
    }
    // The facade's result goes back as a status-only reply.
    return SendBuffer(CZadivUzedFacade::Instance().SetSaves(saves.m_strName, saves.m_strValue, m_Device));
}

bool CServerConnection::GetSaves()
{
    CRequestSaves saves;
    if (!ParseRecord(ReceivedBody(), saves)) {
        CKRLog::LogData(GetConnectionInfo() + " GetSaves. Failed to parse incoming data");
        return false;
    }
    // The parsed record itself is sent back after the facade call, so the reply carries the name
    // the device asked for with its code.
    const int code = CZadivUzedFacade::Instance().GetSaves(saves.m_strName, saves.m_strValue, m_Device);
    return SendReply(saves, code);
}

bool CServerConnection::SendHTTPOptions()
{
    CDataHttpOptions options;
    CServerCore::Instance().GetHttpConfig(options);
    return true;
}

bool CServerConnection::RecvHTTPOptions()
{
    // Only logs and returns false; the body is not parsed.
    CKRLog::LogData(GetConnectionInfo() + " eiSCSISetHTTPOptions. The request is not read on this platform");
    return false;
}

bool CServerConnection::HandleCheckCert()
{
    CKRLog::LogData(GetConnectionInfo() + " eiSCSICheckCert. Failed to deserialize received request");
    return false;
}

bool CServerConnection::HandleGenerateCert()
{
    CKRLog::LogData(GetConnectionInfo() + " eiSCSIGenerateCert. Failed to deserialize received request");
    return false;
}
