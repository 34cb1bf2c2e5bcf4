#include "server/ServiceConnection.h"

#include "media/FileSurveyor.h"
#include "media/SharedConstants.h"
#include "platform/Log.h"
#include "protocol/HandshakeMessages.h"
#include "protocol/MessageAssembly.h"
#include "protocol/MessageHeader.h"
#include "protocol/StatusCodes.h"
#include "server/ServiceCore.h"

namespace {

const char* TypeSuffix(ConnType type)
{
    switch (type) {
    case eConnBrowse: return "-BR";
    case eConnSync: return "-SY";
    case eConnGui: return "-GU";
    case eConnPending: return "-PE";
    }
    return "";
}

} // namespace

CServerConnection::CServerConnection(CIncomingConnectionPool* pool, ConnType type)
    : CIncomingConnection(pool), m_Device(wstrUnknownDevice, strUnknownMac), m_ConnType(type),
      m_nSocketTimeout(nSocketTimeoutSeconds)
{
    std::string& id = GetConnectionInfo();
    id += TypeSuffix(type);
    m_RecvBuffer.m_strLogPrefix = id;
    m_SendBuffer.m_strLogPrefix = id;
    m_pResponseCreator = std::make_unique<CResponseCreatorServer>(id);
}

CServerConnection::~CServerConnection() = default;

int CServerConnection::GetSocketTimeoutSeconds() { return m_nSocketTimeout; }

eServerState CServerConnection::GetServerState() { return CServerCore::Instance().GetServerState(); }

std::vector<char> CServerConnection::ReceivedBody() const
{
    if (m_RecvBuffer.m_nPhase == 0)
        return {};
    const std::vector<char>& buffer = m_RecvBuffer.m_Buffer;
    return std::vector<char>(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(m_RecvBuffer.m_llTotal));
}

bool CServerConnection::HandleRequest()
{
    m_nRequestId = m_RecvBuffer.m_nRequestId;
    switch (m_nStage) {
    case 0:
        return m_RecvBuffer.m_nCommand == eHandShakeRequest && ProceedHandshake();
    case 1:
        return false;
    default:
        return true;
    }
}

bool CServerConnection::ProceedHandshake()
{
    HandShakeRequest request;
    if (!ParseRecord(ReceivedBody(), request)) {
        CKRLog::LogData(GetConnectionInfo() + " ProceedHandshake. Failed to parse incoming data");
        return false;
    }
    if (request.m_strMarker != strApplicationMarker) {
        CKRLog::LogData(GetConnectionInfo() + " Invalid application marker. No connection established.");
        return false;
    }

    CServerCore& core = CServerCore::Instance();
    if (!CFileSurveyor::Instance().MainFolderExists())
        core.SetStorageLost(true);
    const eServerState state = core.GetServerState();
    const bool controller = m_ConnType == eConnGui;

    // Devices only while media synchronisation is on, whatever the state says.
    if (!controller && (state == eServerStopped || !core.IsZadivUzedEnabled())) {
        SendBuffer(StandardResponseOnly(), eStatusServerStopped);
        CKRLog::LogData(GetConnectionInfo() + " Server is stopped. Connection is not allowed");
        return false;
    }
    if (state != eServerStorageLost || controller) {
        m_nStage = controller ? 2 : 1;
        HandShakeResponse response;
        response.m_nVersionMajor = nProtocolVersionMajor;
        response.m_nVersionMinor = nProtocolVersionMinor;
        response.m_strServerId = core.GetServerID();
        return m_SendBuffer.SendBuffer(
            PrepareResponseBuffer(*m_pResponseCreator, response, StandardResponse(eStatusOK), m_nRequestId,
                                  eStandardResponse));
    }
    SendBuffer(StandardResponseOnly(), eStatusStorageNotFound);
    CKRLog::LogData(GetConnectionInfo() + " Storage folder is not found.");
    return false;
}

bool CServerConnection::SendBuffer(const StandardResponseOnly& record, int code)
{
    return m_SendBuffer.SendBuffer(
        PrepareResponseBuffer(*m_pResponseCreator, record, StandardResponse(code), m_nRequestId, eStandardResponse));
}

bool CServerConnection::IsServerConnectionPacket(const char* bytes, int count, ConnType& type)
{
    if (count <= kMessageHeaderSize)
        return false;
    HandShakeRequest request;
    if (!ParseRecord(std::vector<char>(bytes + kMessageHeaderSize, bytes + count), request)) {
        CKRLog::LogData("IsServerConnectionPacket. Failed to parse incoming data");
        return false;
    }
    type = static_cast<ConnType>(request.m_ConnType);
    return request.m_strMarker == strApplicationMarker;
}
