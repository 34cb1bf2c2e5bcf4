#include <cerrno>
#include <cstdint>
#include <cstring>
#include <exception>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/Functions.h"
#include "platform/Log.h"
#include "protocol/HandshakeMessages.h"
#include "protocol/MessageAssembly.h"
#include "protocol/MessageHeader.h"
#include "protocol/SerializeFuncs.h"
#include "server/DiscoveryAnswerBudget.h"
#include "server/ServiceCore.h"

namespace {

const int kErrorPauseMs = 1000;

std::string WithErrorCode(const std::string& text, int code)
{
    return text + ". Error code: " + std::to_string(code);
}

// Waits for the socket or the wake-up descriptor; false when woken (or the wait failed).
bool WaitForDatagram(int socket, int wakeFd)
{
    for (;;) {
        pollfd fds[2] = {{wakeFd, POLLIN, 0}, {socket, POLLIN, 0}};
        const int ready = poll(fds, 2, -1);
        if (ready < 0 && errno == EINTR)
            continue;
        return ready > 0 && fds[0].revents == 0;
    }
}

// Sleeps the pause after a failure; false when woken meanwhile.
bool PauseUnlessWoken(int wakeFd)
{
    pollfd wake = {wakeFd, POLLIN, 0};
    return poll(&wake, 1, kErrorPauseMs) == 0;
}

} // namespace

bool CServerCore::StartDiscoveryThread()
{
    if (m_hDiscoveryThread)
        return true;
    m_nDiscoveryWakeFd = eventfd(0, EFD_CLOEXEC);
    if (m_nDiscoveryWakeFd >= 0)
        m_hDiscoveryThread = BrennickCreateWorkerThread(&CServerCore::UDPThreadFunc, this, false);
    if (!m_hDiscoveryThread) {
        CKRLog::LogData(WithErrorCode("Failed to create UDP thread.", GetSocketErrorCode()));
        if (m_nDiscoveryWakeFd >= 0)
            close(m_nDiscoveryWakeFd);
        m_nDiscoveryWakeFd = -1;
        return false;
    }
    return true;
}

// Wakes the discovery thread, waits for it, then closes what it used.
void CServerCore::StopDiscovery()
{
    if (!m_hDiscoveryThread)
        return;
    const uint64_t one = 1;
    while (write(m_nDiscoveryWakeFd, &one, sizeof(one)) < 0 && errno == EINTR) {
    }
    pthread_join(m_hDiscoveryThread, nullptr);
    m_hDiscoveryThread = 0;
    close(m_nDiscoveryWakeFd);
    m_nDiscoveryWakeFd = -1;
    if (m_nDiscoverySocket >= 0) {
        CloseSocket(m_nDiscoverySocket);
        m_nDiscoverySocket = -1;
    }
}

bool CServerCore::BindUDPPort()
{
    m_nDiscoverySocket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (m_nDiscoverySocket < 0) {
        CKRLog::LogData(WithErrorCode("Failed to create listener socket.", GetSocketErrorCode()));
        return false;
    }
    const int on = 1;
    if (setsockopt(m_nDiscoverySocket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0)
        CKRLog::LogData(WithErrorCode("UDP setsockopt() error.", GetSocketErrorCode()));
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(static_cast<uint16_t>(GetServicePort()));
    if (bind(m_nDiscoverySocket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        CKRLog::LogData(WithErrorCode("Failed to bind listener UDP socket.", GetSocketErrorCode()));
        return false;
    }
    return true;
}

unsigned int CServerCore::UDPThreadFunc(void* argument)
{
    CServerCore* core = static_cast<CServerCore*>(argument);
    if (!core->BindUDPPort()) {
        CKRLog::LogData("Can't bind UDP port. Discovery is not working");
        return 0;
    }
    core->DiscoveryLoop();
    CKRLog::LogData("UDP thread is finished");
    return 0;
}

// Any host may send datagrams: the lines they cause share the budget of connections not
// authorised yet, and the answers are bounded by the answer budget.
void CServerCore::DiscoveryLoop()
{
    CResponseCreatorServer creator("UDP_conn");
    CDiscoveryAnswerBudget answers;
    CKRLog::LogData("UDP Thread is waiting for packets...");
    const CKRLog::SourceScope untrusted(nullptr);
    for (;;) {
        char buffer[kMessageHeaderSize];
        std::memset(buffer, 0, sizeof(buffer));
        if (!WaitForDatagram(m_nDiscoverySocket, m_nDiscoveryWakeFd))
            return;

        sockaddr_in sender = {};
        socklen_t senderLength = sizeof(sender);
        const ssize_t received = recvfrom(m_nDiscoverySocket, buffer, sizeof(buffer), MSG_DONTWAIT,
                                          reinterpret_cast<sockaddr*>(&sender), &senderLength);
        if (received < 0) {
            if (errno == EAGAIN || errno == EINTR)
                continue;
            CKRLog::LogData(WithErrorCode("recvfrom() failed with error code ", GetSocketErrorCode()));
            if (!PauseUnlessWoken(m_nDiscoveryWakeFd) || GetServerState() == eServerStopped)
                return;
            continue;
        }

        long long bodyLength = 0;
        int command = 0;
        int requestId = 0;
        ReadHeader(buffer, bodyLength, command, requestId);
        if (command != eDiscoveryRequest || bodyLength != 0)
            continue;
        if (!answers.Take(sender.sin_addr.s_addr, CDiscoveryAnswerBudget::Clock::now())) {
            CKRLog::CountUnanswered();
            continue;
        }

        std::vector<char> answer;
        try {
            DiscoveryResponse response;
            response.m_wstrServerName = GetServerName();
            response.m_strServerId = GetServerID();
            answer = PrepareResponseBuffer(creator, response, StandardResponse(0), requestId, eDiscoveryResponse);
        } catch (const std::exception& e) {
            CKRLog::LogData(std::string("UDP Thread can't answer: ") + e.what());
        }
        if (answer.empty())
            continue;
        CKRLog::LogData("UDP Thread is sending packet.");
        if (sendto(m_nDiscoverySocket, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&sender),
                   senderLength) < 0) {
            CKRLog::LogData(WithErrorCode("sendto() failed with error code ", GetSocketErrorCode()));
            if (!PauseUnlessWoken(m_nDiscoveryWakeFd) || GetServerState() == eServerStopped)
                return;
        }
    }
}
