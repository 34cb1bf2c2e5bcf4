#pragma once
#include <memory>
#include <string>
#include <vector>

#include "media/SyncDevice.h"
#include "protocol/IncomingConnection.h"
#include "protocol/ServerXMLWorker.h"
#include "protocol/StandardResponse.h"
#include "server/ConnType.h"
#include "server/ServerState.h"

// One accepted device connection: stage 0 expects the handshake, stage 1 the authorisation,
// stage 2 the commands of its connection type.
class CServerConnection : public CIncomingConnection {
public:
    static const int nProtocolVersionMajor = 4;
    static const int nProtocolVersionMinor = 0;
    static const int nSocketTimeoutSeconds = 15;

    CServerConnection(CIncomingConnectionPool* pool, ConnType type);
    ~CServerConnection() override;

    int GetSocketTimeoutSeconds() override;
    bool HandleRequest() override;
    bool ProceedHandshake() override;

    // A status-only reply to the current request; true when every byte was sent.
    bool SendBuffer(const StandardResponseOnly& record, int code);
    eServerState GetServerState();

    // True when the bytes (a frame header, then the body) hold a handshake of the application;
    // type receives its connection type.
    static bool IsServerConnectionPacket(const char* bytes, int count, ConnType& type);

protected:
    // The body of the message in the receive buffer.
    std::vector<char> ReceivedBody() const;

    CSyncDevice m_Device;
    ConnType m_ConnType;
    int m_nSocketTimeout;
    std::unique_ptr<CResponseCreatorServer> m_pResponseCreator;
};
