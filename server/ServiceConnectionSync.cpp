#include "media/lists/MediaFileList.h"
#include "media/SharedConstants.h"
#include "media/upload/UploadPiece.h"
#include "media/ZadivUzedFacade.h"
#include "platform/Log.h"
#include "protocol/FileListReply.h"
#include "protocol/FileMessages.h"
#include "protocol/HandshakeMessages.h"
#include "protocol/StatusCodes.h"
#include "server/ServiceConnection.h"
#include "server/ServiceCore.h"
#include "server/StorageWriteGuard.h"

bool CServerConnection::CheckMediaFileList()
{
    CMediaFileList list;
    if (!ParseRecord(ReceivedBody(), list)) {
        CKRLog::LogData(GetConnectionInfo() + " CheckMediaFileList.Failed to parse incoming data");
        return false;
    }
    // The body's memory goes back before the check builds its own list.
    m_RecvBuffer.PrepareBuffer();
    CMediaFileList needed;
    StartLongTerm();
    const int code = CZadivUzedFacade::Instance().CheckFileListForDevice(m_Device, list, needed);
    StopLongTerm();
    utils::CAutoLock lock(m_SendMutex);
    const bool sent = m_SendBuffer.SendBuffer(BuildFileListReply(*m_pResponseCreator, needed, code, m_nRequestId));
    // The line of a long reply is written once the device has it; the send buffer holds its bytes.
    LogFileListReply(*m_pResponseCreator, m_SendBuffer.m_Buffer);
    return sent;
}

bool CServerConnection::ReceiveMediaFile()
{
    CTransferMediaFileInfo info;
    if (!ParseRecord(ReceivedBody(), info)) {
        CKRLog::LogData(GetConnectionInfo() + " RecieveMediaFile. Failed to parse incoming FileInfo");
        return false;
    }
    m_llRawUnread = info.m_Info.m_llSize;
    const CStorageWriteGuard write;
    if (!write.Held()) {
        // Nothing is written while the main folder moves; the piece is read and dropped.
        CUploadPiece(*this, info.m_Info.m_llSize).Drain();
        const bool sent = SendBuffer(eStatusServerBusy);
        return sent && m_llRawUnread == 0;
    }
    const int code = CZadivUzedFacade::Instance().RecieveMediaFile(info, *this);
    if (code == eStatusNotEnoughSpace) {
        CServerCore::Instance().SetServerIsLackOfSpace();
        SendBuffer(code);
        // The rest of the piece is still arriving: closing now could reset the reply away.
        LingerAfterReply();
        return false;
    }
    if (code == eStatusOK && info.m_Info.m_strHash != "0")
        ++m_nReceivedCount;
    const bool sent = SendBuffer(code);
    if (m_llRawUnread != 0) {
        // The rest of the piece is still on the socket and must not be read as messages.
        CKRLog::LogData(GetConnectionInfo() + " RecieveMediaFile. The file bytes could not be read to their end");
        return false;
    }
    return sent;
}

bool CServerConnection::HandleSyncIsCompleted()
{
    CSyncDate date(strUnknownDate);
    if (!ParseRecord(ReceivedBody(), date)) {
        CKRLog::LogData(GetConnectionInfo() + " HandleSyncIsCompleted. Failed to parse incoming data");
        return false;
    }
    return SendBuffer(CZadivUzedFacade::Instance().SetLastSyncDateForDevice(m_Device, date));
}

bool CServerConnection::EndFileReceive()
{
    CTransferMediaFileInfo info;
    if (!ParseRecord(ReceivedBody(), info)) {
        CKRLog::LogData(GetConnectionInfo() + " EndFileReceive. Failed to parse incoming FileInfo");
        return false;
    }
    const CStorageWriteGuard write;
    if (!write.Held())
        return SendReply(EndFileReceiveResponse{info.m_File.m_wstrPath}, eStatusServerBusy);
    const int code = CZadivUzedFacade::Instance().EndFileReceive(info, m_Device);
    if (code == eStatusOK)
        ++m_nReceivedCount;
    return SendReply(EndFileReceiveResponse{info.m_File.m_wstrPath}, code);
}
