/*
 * Serves one incoming connection in three stages: a handshake at stage 0, authorisation at stage
 * 1, then commands at stage 2, routed by a table that says which connection types each command
 * serves. HandleRequest wraps the dispatch, so any exception becomes a failure reply and ends the
 * connection. Authorisation runs under the storage write guard: a new device's PIN try is decided
 * by the core, and a device that passes is added to the core's list for its connection type. The
 * destructor takes it off that list only when that addition succeeded. Requests that build
 * store-sized lists release their buffers, and the memory is handed back at the next OnIdle.
 */
#include "server/ServiceConnection.h"

#include <exception>
#include <iterator>

#include "media/devices/SettingsManager.h"
#include "media/SharedConstants.h"
#include "media/ZadivUzedFacade.h"
#include "platform/Functions.h"
#include "platform/Log.h"
#include "protocol/HandshakeMessages.h"
#include "protocol/MessageHeader.h"
#include "protocol/StatusCodes.h"
#include "server/EventDispatcher.h"
#include "server/PinAttemptGuard.h"
#include "server/ServiceCore.h"
#include "server/StorageWriteGuard.h"

namespace {

// The device's name in UTF-8, empty when it is not Unicode text.
std::string DeviceName(const CSyncDevice& device)
{
    // A name that is not Unicode text is never converted; it is passed on as an empty string.
    return IsUnicodeText(device.m_wstrName) ? utf16_to_utf8(device.m_wstrName) : std::string();
}

// Appended to the connection's id in the constructor, so every log line shows the connection's
// type.
const char* TypeSuffix(ConnType type)
{
    switch (type) {
    case eConnBrowse: return "-BR";
    case eConnSync: return "-SY";
    case eConnGui: return "-GU";
    case eConnPending: return "-PE";
    }
    // Reached only by a value outside the four named types, such as one cast from a peer's
    // handshake. Such a connection gets no suffix.
    return "";
}

// Which connection types serve a command at stage 2.
struct DispatchRow {
    int m_nCommand;
    bool (CServerConnection::*m_pHandler)();
    // Browse and sync connections share this flag; m_bController stands for eConnGui.
    bool m_bBrowseSync;
    bool m_bController;
    bool m_bPending;
};

// Each handler returns whether the connection stays open. Each command appears in one row only, so
// the row order does not matter.
const DispatchRow kDispatchTable[] = {
    {ePing, &CServerConnection::HandlePing, true, true, true},
    {eGetDevices, &CServerConnection::SendDevices, true, true, false},
    {eGetMediaFileList, &CServerConnection::SendFileList, true, false, false},
    {eGetMediaFile, &CServerConnection::SendMediaFile, true, false, false},
    {eGetBalancedFile, &CServerConnection::SendBalancedFile, true, false, false},
    {eiSCSIGetHTTPOptions, &CServerConnection::SendHTTPOptions, true, false, false},
    {eiSCSISetHTTPOptions, &CServerConnection::RecvHTTPOptions, true, false, false},
    {eiSCSICheckCert, &CServerConnection::HandleCheckCert, true, false, false},
    {eiSCSIGenerateCertRequest, &CServerConnection::HandleGenerateCert, true, false, false},
    {eCheckMediaFilesList, &CServerConnection::CheckMediaFileList, true, false, false},
    {eRecvMediaFile, &CServerConnection::ReceiveMediaFile, true, false, false},
    {eSyncIsCompleted, &CServerConnection::HandleSyncIsCompleted, true, false, false},
    {eCountNewFiles, &CServerConnection::SendNewFilesQuantity, true, false, false},
    {eBalanceFilesList, &CServerConnection::BalanceFileList, true, false, false},
    {eEndFileRecv, &CServerConnection::EndFileReceive, true, false, false},
    {eSetSaves, &CServerConnection::SetSaves, true, false, false},
    {eGetSaves, &CServerConnection::GetSaves, true, false, false},
    {eGetPreferences, &CServerConnection::SendPreferences, false, true, false},
    {eSetPreferences, &CServerConnection::SavePreferences, false, true, false},
    {eStartStop, &CServerConnection::StartStopServer, false, true, false},
    {eStandardResponse, &CServerConnection::ProcessPendingResponse, false, false, true},
    {ePendingIntentResponse, &CServerConnection::SendPendingFiles, false, false, true},
};

// Requests that build a list as long as the store or the device's list of files.
bool BuildsStoreList(int command)
{
    // After each of these, DispatchRequest releases both buffers, because their size follows the
    // store or the device's list.
    return command == eGetMediaFileList || command == eCheckMediaFilesList || command == eCountNewFiles ||
           command == eBalanceFilesList;
}

// A type outside the four named ones is served by no row, so all of its stage 2 commands are
// ignored.
bool Serves(const DispatchRow& row, ConnType type)
{
    switch (type) {
    case eConnBrowse:
    case eConnSync: return row.m_bBrowseSync;
    case eConnGui: return row.m_bController;
    case eConnPending: return row.m_bPending;
    }
    return false;
}

} // namespace

CServerConnection::CServerConnection(CIncomingConnectionPool* pool, ConnType type)
    : CIncomingConnection(pool), m_Device(wstrUnknownDevice, strUnknownMac), m_llPendingSize(0),
      m_nLastPendingRequest(0), m_nPendingFilesCount(0), m_nPendingFailedCount(0), m_ConnType(type),
      m_bRegistered(false),
      m_nReceivedCount(0), m_hLongTermEvent(BrennickCreateEvent(nullptr, false, false, nullptr)),
      m_bLongTermStop(false), m_hLongTermThread(0), m_nSocketTimeout(nSocketTimeoutSeconds), m_llRawUnread(0)
{
    // GetConnectionInfo returns a reference, so the suffix changes the id itself. It is added
    // before the buffers and the response creator take the id, so their log lines carry it too.
    std::string& id = GetConnectionInfo();
    id += TypeSuffix(type);
    m_RecvBuffer.m_strLogPrefix = id;
    m_SendBuffer.m_strLogPrefix = id;
    m_pResponseCreator = std::make_unique<CResponseCreatorServer>(id);
}

CServerConnection::~CServerConnection()
{
    // Only a connection whose RegisterDevice returned eStatusOK sits on a core list. Each type is
    // removed from the list it was added to.
    if (m_bRegistered) {
        CServerCore& core = CServerCore::Instance();
        if (m_ConnType == eConnSync) {
            core.RemoveDeviceFromSyncList(m_Device);
            // Saving the device dates and the update event happen once, when a sync connection
            // that received at least one file ends.
            if (m_nReceivedCount > 0) {
                CZadivUzedFacade::Instance().SaveDeviceDates();
                EventDispatcher::Instance().SendFilesWasUpdated(m_Device.m_wstrName, m_nReceivedCount,
                                                                CZadivUzedFacade::Instance().GetMainFolderPathWStr());
            }
        } else if (m_ConnType == eConnBrowse) {
            core.RemoveDeviceFromBrowseList(m_Device);
        } else if (m_ConnType == eConnPending) {
            core.RemoveDeviceFromPendingList(m_Device);
        }
    }
    // The event is closed whether or not the device was registered.
    BrennickCloseEvent(m_hLongTermEvent);
}

int CServerConnection::GetSocketTimeoutSeconds() { return m_nSocketTimeout; }

eServerState CServerConnection::GetServerState() { return CServerCore::Instance().GetServerState(); }

const std::vector<char>& CServerConnection::ReceivedBody() const
{
    static const std::vector<char> none;
    // Phase 0 means no body has been read. Parsers then get an empty body rather than the buffer's
    // contents.
    return m_RecvBuffer.m_nPhase == 0 ? none : m_RecvBuffer.m_Buffer;
}

bool CServerConnection::HandleRequest()
{
    try {
        return DispatchRequest();
    } catch (const std::exception& e) {
        CKRLog::LogData(GetConnectionInfo() + " Request " + std::to_string(m_RecvBuffer.m_nCommand) +
                        " failed: " + e.what());
    }
    // Answered as a general failure; the connection ends.
    try {
        // Long-term work is stopped before the failure status goes out. The swallowed second
        // exception keeps the result false after any throw.
        StopLongTerm();
        SendBuffer(eStatusFailed);
    } catch (const std::exception&) {
    }
    return false;
}

bool CServerConnection::DispatchRequest()
{
    // Kept in m_nRequestId, which SendPingCommand also sends with.
    m_nRequestId = m_RecvBuffer.m_nRequestId;
    const int command = m_RecvBuffer.m_nCommand;
    // At stages 0 and 1 any command other than the expected one ends the connection. At stage 2,
    // and at any later stage, an unknown command or one the type does not serve is ignored and the
    // connection kept.
    switch (m_nStage) {
    case 0:
        return command == eHandShakeRequest && ProceedHandshake();
    case 1:
        return command == eAuthorise && ProceedAuthorization();
    case 2:
        for (const DispatchRow& row : kDispatchTable) {
            if (row.m_nCommand != command)
                continue;
            if (!Serves(row, m_ConnType))
                return true;
            const bool keep = (this->*row.m_pHandler)();
            // The memory is handed back even when the handler ends the connection.
            if (BuildsStoreList(command))
                HandBackMemory();
            return keep;
        }
        return true;
    default:
        return true;
    }
}

// Frees the buffers a store-sized list grew. Calling ReturnFreedMemory is left to the next OnIdle.
void CServerConnection::HandBackMemory()
{
    m_RecvBuffer.PrepareBuffer();
    m_SendBuffer.ReleaseLargeBuffer();
    m_bHeapToTrim = true;
}

void CServerConnection::OnIdle()
{
    // Several such requests before one idle call lead to a single ReturnFreedMemory.
    if (!m_bHeapToTrim)
        return;
    m_bHeapToTrim = false;
    ReturnFreedMemory();
}

bool CServerConnection::ProceedHandshake()
{
    HandShakeRequest request;
    if (!ParseRecord(ReceivedBody(), request)) {
        // The refusals are logged through LogLimited under a key that holds the peer address.
        CKRLog::LogLimited("handshake refused " + GetPeerAddress(),
                           GetConnectionInfo() + " ProceedHandshake. Failed to parse incoming data");
        return false;
    }
    if (request.m_strMarker != strApplicationMarker) {
        CKRLog::LogLimited("handshake refused " + GetPeerAddress(),
                           GetConnectionInfo() + " Invalid application marker. No connection established.");
        return false;
    }

    CServerCore& core = CServerCore::Instance();
    // The state is read after CheckStorageFolder, so this handshake sees what that check set.
    core.CheckStorageFolder();
    const eServerState state = core.GetServerState();
    const bool controller = m_ConnType == eConnGui;

    // Devices only while media synchronisation is on, whatever the state says.
    if (!controller && (state == eServerStopped || !core.IsZadivUzedEnabled())) {
        SendBuffer(StandardResponseOnly(), eStatusServerStopped);
        CKRLog::LogData(GetConnectionInfo() + " Server is stopped. Connection is not allowed");
        return false;
    }
    // A device whose main folder is missing gets eStatusStorageNotFound; a controller proceeds
    // anyway. A device then waits at stage 1 for eAuthorise, while a controller enters the command
    // stage at once.
    if (state != eServerStorageLost || controller) {
        // A controller is authorised by its handshake, unless its slot was given up meanwhile.
        if (!controller)
            m_nStage = 1;
        else if (!EnterCommandStage())
            return false;
        HandShakeResponse response;
        response.m_nVersionMajor = nProtocolVersionMajor;
        response.m_nVersionMinor = nProtocolVersionMinor;
        response.m_strServerId = core.GetServerID();
        return SendReply(response, eStatusOK);
    }
    SendBuffer(StandardResponseOnly(), eStatusStorageNotFound);
    CKRLog::LogData(GetConnectionInfo() + " Storage folder is not found.");
    return false;
}

bool CServerConnection::ProceedAuthorization()
{
    CKRLog::LogData(GetConnectionInfo() + " Authorization request received");
    AuthRequestInfo auth;
    // m_Device is filled from the device's own message, name and MAC included.
    if (!ParseRecord(ReceivedBody(), m_Device, auth)) {
        CKRLog::LogLimited("authorisation refused " + GetPeerAddress(),
                           GetConnectionInfo() + " ProceedAuthorization(). Failed to parse incoming data");
        return false;
    }
    CServerCore& core = CServerCore::Instance();
    {
        // Pairing makes the device's folders: not while the main folder moves.
        const CStorageWriteGuard write;
        if (!write.Held())
            return SendBuffer(StandardResponseOnly(), eStatusServerBusy);

        // A known device is accepted with any PIN, so only a new one's PIN is compared, and
        // decided and counted at once.
        const bool newDevice = CSettingsManager::GetKeyForDeviceMAC(m_Device.m_strMac).empty();
        const std::string& peer = GetPeerAddress();
        const PinTryOutcome outcome =
            newDevice ? core.TryPINCode(peer, DeviceName(m_Device), auth.m_strPin) : ePinTryWrong;
        // The address's lock is the only refusal that the device sees apart from a wrong PIN. As
        // with the busy reply, the connection is kept when the reply is sent.
        if (outcome == ePinTryAddressLocked) {
            CKRLog::LogLimited("pin locked " + peer, GetConnectionInfo() +
                                                         " Pairing refused for now: too many wrong PIN codes from " + peer);
            return SendBuffer(StandardResponseOnly(), eStatusServerBusy);
        }
        // Answered as a wrong PIN: the device's text tells the owner to read the page again.
        if (outcome == ePinTryPaused || outcome == ePinTryPausedForDay)
            CKRLog::LogLimited("pin paused", GetConnectionInfo() + " Pairing paused: too many wrong PIN codes " +
                                                 (outcome == ePinTryPaused ? "for the PIN shown" : "in 24 hours") +
                                                 ". Peer: " + peer);
        const bool pinMatches = outcome == ePinTryRight;
        int code = CZadivUzedFacade::Instance().AuthoriseDevice(m_Device, pinMatches);
        // Recorded only when the PIN was compared right and the device was authorised, which ends
        // the address's run of wrong tries.
        if (code == eStatusOK && pinMatches)
            CPinAttemptGuard::Instance().RecordRightPin(peer);

        if (code == eStatusOK) {
            // A slot given up meanwhile ends the connection without a reply.
            if (!EnterCommandStage())
                return false;
            code = RegisterDevice();
            // Set so that the destructor removes the device from the list it joined.
            m_bRegistered = code == eStatusOK;
        }
        // A reply goes out for every code, and a code other than eStatusOK then ends the
        // connection.
        if (!SendReply(AuthorizationResponse(), code) || code != eStatusOK)
            return false;
    }
    // The push dialogue runs outside the storage write: it reads files of the computer only.
    return m_ConnType == eConnPending ? CheckPendingFilesQueue() : true;
}

int CServerConnection::RegisterDevice()
{
    CServerCore& core = CServerCore::Instance();
    switch (m_ConnType) {
    case eConnSync: return core.AddDeviceToSyncList(m_Device);
    case eConnPending: return core.AddDeviceToPendingList(m_Device);
    // Browse connections, and any type not named above, join the browse list.
    default: return core.AddDeviceToBrowseList(m_Device);
    }
}

bool CServerConnection::HandlePing()
{
    CKRLog::LogData(GetConnectionInfo() + " Ping Response");
    return true;
}

bool CServerConnection::SendPingCommand()
{
    // Sending under m_SendMutex keeps this ping from interleaving with another send that holds the
    // same mutex.
    utils::CAutoLock lock(m_SendMutex);
    return m_SendBuffer.SendBuffer(
        PrepareRequestBuffer(*m_pResponseCreator, StandardResponseOnly(), ePing, m_nRequestId));
}

bool CServerConnection::SendBuffer(const StandardResponseOnly& record, int code) { return SendReply(record, code); }

// Sends an empty StandardResponseOnly with the code.
bool CServerConnection::SendBuffer(int code) { return SendReply(StandardResponseOnly(), code); }

bool CServerConnection::IsServerConnectionPacket(const char* bytes, int count, ConnType& type,
                                                 const std::string& peer)
{
    // A header alone, or fewer bytes, is not a handshake: at least one body byte must follow it.
    if (count <= kMessageHeaderSize)
        return false;
    HandShakeRequest request;
    if (!ParseRecord(std::vector<char>(bytes + kMessageHeaderSize, bytes + count), request)) {
        CKRLog::LogLimited("first message refused " + peer, "IsServerConnectionPacket. Failed to parse incoming data");
        return false;
    }
    // The peer's value is cast unchecked, and type is written even when the marker does not match
    // and false is returned.
    type = static_cast<ConnType>(request.m_ConnType);
    return request.m_strMarker == strApplicationMarker;
}
