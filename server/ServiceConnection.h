#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "media/DownloadConnection.h"
#include "media/SyncDevice.h"
#include "media/UploadConnection.h"
#include "platform/BrennickCrossPlatform.h"
#include "platform/utils.h"
#include "protocol/IncomingConnection.h"
#include "protocol/MessageAssembly.h"
#include "protocol/MessageHeader.h"
#include "protocol/ServerXMLWorker.h"
#include "protocol/StandardResponse.h"
#include "server/ConnType.h"
#include "server/ServerState.h"

// One accepted device connection: stage 0 expects the handshake, stage 1 the authorisation,
// stage 2 the commands of its connection type. The storage code pulls the raw bytes of an
// upload through it and sends files and thumbnails through it.
class CServerConnection : public CIncomingConnection, public IUploadConnection, public IDownloadConnection {
public:
    static const int nProtocolVersionMajor = 4;
    static const int nProtocolVersionMinor = 0;
    static const int nSocketTimeoutSeconds = 15;
    // Time between two pings of the keep-alive thread.
    static const uint32_t nLongTermPingIntervalMs = 10000;

    CServerConnection(CIncomingConnectionPool* pool, ConnType type);
    ~CServerConnection() override;

    int GetSocketTimeoutSeconds() override;
    bool HandleRequest() override;
    bool ProceedHandshake() override;
    bool ProceedAuthorization();

    // A ping from the device is logged and not answered.
    bool HandlePing();
    bool SendPingCommand();
    // The keep-alive thread: a ping at once, then one every nLongTermPingIntervalMs, until
    // StopLongTerm. Only that thread sends on the connection in between.
    bool StartLongTerm() override;
    void StopLongTerm() override;

    CSyncDevice GetUploadDevice() override;
    void PrepareRecvBuffer(long long size) override;
    bool proceedHardRecv(int& error, int& count) override;
    const char* RecvChunk() override;

    // A status-only reply to the current request; true when every byte was sent.
    bool SendBuffer(const StandardResponseOnly& record, int code);
    bool SendBuffer(int code) override;
    eServerState GetServerState();

    // True when the bytes (a frame header, then the body) hold a handshake of the application;
    // type receives its connection type.
    static bool IsServerConnectionPacket(const char* bytes, int count, ConnType& type);

    // What file sending needs (ServiceConnectionBrowse.cpp).
    CSyncDevice GetPairedDevice() override;
    std::string GetConnectionId() override;
    bool SendTransferInfo(const CTransferInfo& info) override;
    bool SendTransferRequest(const CTransferInfoExt& info) override;
    bool SendRawBytes(const char* data, std::size_t size) override;

    // Browse and sync commands.
    bool CheckMediaFileList();
    bool ReceiveMediaFile();
    bool HandleSyncIsCompleted();
    bool EndFileReceive();
    // Listings, files, balancing and named values (ServiceConnectionBrowse.cpp).
    bool SendDevices();
    bool SendFileList();
    bool SendMediaFile();
    bool SendBalancedFile();
    bool SendNewFilesQuantity();
    bool BalanceFileList();
    bool SetSaves();
    bool GetSaves();
    // Controller commands (ServiceConnectionController.cpp): the preferences, their change
    // (a rename whose save fails is answered first, then the move's code), the media-sync switch.
    bool SendPreferences();
    bool SavePreferences();
    bool StartStopServer();
    // Web-option and certificate requests, which do not act on this platform.
    bool SendHTTPOptions();
    bool RecvHTTPOptions();
    bool HandleCheckCert();
    bool HandleGenerateCert();

protected:
    // The body of the message in the receive buffer.
    std::vector<char> ReceivedBody() const;
    // A browse connection of a device without the browse permission: answered 2004, to be ended.
    bool RefusesBrowsing();
    // A reply with the status and the record to the current request.
    template <class T>
    bool SendReply(const T& record, int code)
    {
        utils::CAutoLock lock(m_SendMutex);
        return m_SendBuffer.SendBuffer(PrepareResponseBuffer(*m_pResponseCreator, record, StandardResponse(code),
                                                             m_nRequestId, eStandardResponse));
    }
    static unsigned int LongTermThreadFunc(void* connection);
    void LongTermLoop();

    CSyncDevice m_Device;
    ConnType m_ConnType;
    bool m_bRegistered;
    int m_nReceivedCount;
    utils::CAutoSection m_LongTermMutex;
    void* m_hLongTermEvent;
    bool m_bLongTermStop;
    BrennickThreadHandle m_hLongTermThread;
    int m_nSocketTimeout;
    std::unique_ptr<CResponseCreatorServer> m_pResponseCreator;
    // Serialises building and sending between the connection's thread and the keep-alive thread.
    utils::CAutoSection m_SendMutex;
    // Raw bytes announced by the upload message being handled and not read yet.
    std::uint64_t m_llRawUnread;
};
