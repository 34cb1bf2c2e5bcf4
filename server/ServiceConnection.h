#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "media/send/DownloadConnection.h"
#include "media/devices/SyncDevice.h"
#include "media/upload/UploadConnection.h"
#include "platform/BrennickCrossPlatform.h"
#include "platform/utils.h"
#include "protocol/IncomingConnection.h"
#include "protocol/MessageAssembly.h"
#include "protocol/MessageHeader.h"
#include "protocol/ServerXMLWorker.h"
#include "protocol/StandardResponse.h"
#include "server/ConnType.h"
#include "server/PendingFile.h"
#include "server/PendingPrefetch.h"
#include "server/PendingPath.h"
#include "server/ServerState.h"

struct CPendingFileIntentRequest;
struct CPendingTaskIntentRequest;

// One accepted device connection: stage 0 expects the handshake, stage 1 the authorisation,
// stage 2 the commands of its connection type. The storage code pulls the raw bytes of an
// upload through it and sends files and thumbnails through it.
class CServerConnection : public CIncomingConnection, public IUploadConnection, public IDownloadConnection {
public:
    static constexpr int nProtocolVersionMajor = 4;
    static constexpr int nProtocolVersionMinor = 0;
    static constexpr int nSocketTimeoutSeconds = 15;
    // Time between two pings of the keep-alive thread.
    static constexpr uint32_t nLongTermPingIntervalMs = 10000;
    // How long an idle pending connection waits for a task before it sends 2011.
    static constexpr int nPendingWaitSeconds = 10;
    // The most files one pending task offers; a task with more is refused.
    static constexpr std::size_t nMaxPendingTaskFiles = 100000;
    // How many files after the one offered are read ahead into the page cache.
    static constexpr std::size_t nPendingReadAheadFiles = 4;
    // How long a connection closed after its reply still reads and drops what the device sends.
    static constexpr int nLingerAfterReplyMs = 2000;

    CServerConnection(CIncomingConnectionPool* pool, ConnType type);
    ~CServerConnection() override;

    int GetSocketTimeoutSeconds() override;
    // The edge of the connection's handlers: whatever a handler throws is logged, answered with
    // status 1 and ends the connection.
    bool HandleRequest() override;
    bool ProceedHandshake() override;
    bool ProceedAuthorization();
    // Enters the authorised device in the list or queue of its type: 0, or 2005.
    int RegisterDevice();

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

    // After the last reply: shuts the sending side and reads and drops what arrives until the
    // device closes or nLingerAfterReplyMs have passed, so the reply is not lost to a reset.
    void LingerAfterReply();
    // A status-only reply to the current request; true when every byte was sent.
    bool SendBuffer(const StandardResponseOnly& record, int code);
    bool SendBuffer(int code) override;
    eServerState GetServerState();

    // True when the bytes (a frame header, then the body) hold a handshake of the application;
    // type receives its connection type. Refusals are logged at most once a second per peer.
    static bool IsServerConnectionPacket(const char* bytes, int count, ConnType& type,
                                         const std::string& peer = std::string());

    // What file sending needs (ServiceConnectionBrowse.cpp).
    CSyncDevice GetPairedDevice() override;
    std::string GetConnectionId() override;
    bool SendTransferInfo(const CTransferInfo& info, const char* first, std::size_t firstSize) override;
    bool SendTransferRequest(const CTransferInfoExt& info, const char* first, std::size_t firstSize) override;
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

    // Pending push (ServiceConnectionPending.cpp). Closes the current task and offers the next
    // one (2012), waiting up to nPendingWaitSeconds for it before 2011 goes out.
    bool CheckPendingFilesQueue();
    // The device's answers: 3000 to any request of the service, 3001 to a file offer.
    bool ProcessPendingResponse();
    bool SendPendingFiles();

protected:
    // Hands the message to the handler of its stage and command.
    bool DispatchRequest();
    // The body of the message, in the receive buffer and followed there by one zero byte
    // (which every reader stops at); empty for a message without a body.
    const std::vector<char>& ReceivedBody() const;
    // After a request that built a long list: the message buffers are released at once, and
    // the freed memory of every heap goes back to the system once the connection falls idle
    // (OnIdle), so that requests in a row do not fault the same pages in again each time.
    void HandBackMemory();
    void OnIdle() override;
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

    // Steps of the push dialogue; each answers whether its request went out.
    bool WaitOnPending();
    // True when the device has closed its side of the socket or the socket failed.
    bool PeerHasClosed();
    bool ProceedNonEmptyPendingQueue(const std::vector<std::wstring>& task);
    bool ProceedNextPendingFile();
    // The task's files into the pending list with their count and total size; false (the list
    // emptied, the cause logged) when a path is refused (CPendingTaskWalk) or the connection is
    // being ended. Reads the disk.
    bool PreparePendingTask(CPendingTaskIntentRequest& request, const std::vector<std::wstring>& paths);
    void StartPendingPrefetch();
    void SavePendingFileError(int code);
    // A request of the service under the current request id; it becomes the last request sent.
    template <class T>
    bool SendPendingRequest(const T& record, int command);

    CSyncDevice m_Device;
    // Pending push: the file being pushed (open from its offer until it is sent or refused),
    // what remains of the task, the last request sent (2009, 2011, 2012 or 2013), the task's
    // file and failed counts and its distinct error codes.
    std::wstring m_wstrPendingPath;
    std::wstring m_wstrPendingName;
    std::uint64_t m_llPendingSize;
    CPendingFile m_PendingFile;
    // The pending file's bytes and their SHA-256, read while the device answered the offer
    // before it.
    std::vector<char> m_PendingBytes;
    std::string m_strPendingHash;
    bool m_bPendingBytesRead = false;
    // The file after it, made ready meanwhile.
    CPendingPrefetch m_PendingPrefetch;
    // How many entries at the front of m_PendingList have been read ahead.
    std::size_t m_nPendingReadAhead = 0;
    std::deque<PendingPath> m_PendingList;
    int m_nLastPendingRequest;
    int m_nPendingFilesCount;
    int m_nPendingFailedCount;
    std::vector<int> m_vecPendingErrors;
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
    // A long list was built since the heap was last trimmed.
    bool m_bHeapToTrim = false;
};
