#include <cerrno>
#include <chrono>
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

using Clock = CDiscoveryAnswerBudget::Clock;

const int kErrorPauseMs = 1000;
// How often the requests left unanswered are handed to the log's count, and how often a failed
// answer is written.
const auto kHandOverInterval = std::chrono::seconds(1);
const auto kSendFailureInterval = std::chrono::minutes(1);

std::string WithErrorCode(const std::string& text, int code)
{
    return text + ". Error code: " + std::to_string(code);
}

enum class Wait { Datagram, Idle, Woken };

// Waits for the socket or the wake-up descriptor, at most timeoutMs (-1: no bound); a failed
// wait counts as woken.
Wait WaitForDatagram(int socket, int wakeFd, int timeoutMs)
{
    for (;;) {
        pollfd fds[2] = {{wakeFd, POLLIN, 0}, {socket, POLLIN, 0}};
        const int ready = poll(fds, 2, timeoutMs);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0)
            return Wait::Idle;
        return ready > 0 && fds[0].revents == 0 ? Wait::Datagram : Wait::Woken;
    }
}

// Sleeps the pause after a failure; false when woken meanwhile.
bool PauseUnlessWoken(int wakeFd)
{
    pollfd wake = {wakeFd, POLLIN, 0};
    return poll(&wake, 1, kErrorPauseMs) == 0;
}

// A failed receive that concerns one peer's datagram, not the socket.
bool IsAboutOnePeer(int error)
{
    switch (error) {
    case ECONNREFUSED:
    case ECONNRESET:
    case EHOSTUNREACH:
    case ENETUNREACH:
    case EHOSTDOWN:
        return true;
    default:
        return false;
    }
}

// A failed send that says the socket itself is gone; any other concerns the one answer.
bool IsSocketBroken(int error)
{
    return error == EBADF || error == ENOTSOCK;
}

// The requests the loop left unanswered, handed to the log's count at most once a second or
// when the socket is idle, and the failed answers written at most once a minute.
class Unanswered {
public:
    void Count() { ++m_nPending; }
    bool Pending() const { return m_nPending != 0; }
    void HandOver()
    {
        if (m_nPending == 0)
            return;
        CKRLog::CountUnanswered(m_nPending);
        m_nPending = 0;
    }
    void HandOverIfDue(Clock::time_point now)
    {
        if (m_nPending != 0 && now - m_LastHandOver >= kHandOverInterval) {
            HandOver();
            m_LastHandOver = now;
        }
    }
    // Counts an answer that could not be sent and writes its failure when none was this minute.
    void SendFailed(Clock::time_point now, int code)
    {
        Count();
        if (m_bFailureWritten && now - m_LastFailure < kSendFailureInterval)
            return;
        m_bFailureWritten = true;
        m_LastFailure = now;
        CKRLog::LogData(WithErrorCode("sendto() failed with error code ", code));
    }

private:
    unsigned long m_nPending = 0;
    Clock::time_point m_LastHandOver;
    bool m_bFailureWritten = false;
    Clock::time_point m_LastFailure;
};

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
// authorised yet, and the answers are bounded by the answer budget. A datagram whose answer
// cannot be sent is dropped; only a broken socket pauses the loop.
void CServerCore::DiscoveryLoop()
{
    CResponseCreatorServer creator("UDP_conn");
    CDiscoveryAnswerBudget answers;
    Unanswered unanswered;
    CKRLog::LogData("UDP Thread is waiting for packets...");
    const CKRLog::SourceScope untrusted(nullptr);
    for (;;) {
        char buffer[kMessageHeaderSize];
        std::memset(buffer, 0, sizeof(buffer));
        const int waitMs = unanswered.Pending() ? static_cast<int>(kHandOverInterval.count()) * 1000 : -1;
        const Wait wait = WaitForDatagram(m_nDiscoverySocket, m_nDiscoveryWakeFd, waitMs);
        if (wait != Wait::Datagram)
            unanswered.HandOver();
        if (wait == Wait::Woken)
            return;
        if (wait == Wait::Idle)
            continue;

        sockaddr_in sender = {};
        socklen_t senderLength = sizeof(sender);
        const ssize_t received = recvfrom(m_nDiscoverySocket, buffer, sizeof(buffer), MSG_DONTWAIT,
                                          reinterpret_cast<sockaddr*>(&sender), &senderLength);
        const int receiveError = received < 0 ? GetSocketErrorCode() : 0;
        const Clock::time_point now = Clock::now();
        unanswered.HandOverIfDue(now);
        if (received < 0) {
            if (receiveError == EAGAIN || receiveError == EINTR || IsAboutOnePeer(receiveError))
                continue;
            CKRLog::LogData(WithErrorCode("recvfrom() failed with error code ", receiveError));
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
        // No answer can be sent to port 0.
        if (sender.sin_port == 0) {
            unanswered.SendFailed(now, EINVAL);
            continue;
        }
        if (!answers.Take(sender.sin_addr.s_addr, now)) {
            unanswered.Count();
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
        if (sendto(m_nDiscoverySocket, answer.data(), answer.size(), 0,
                   reinterpret_cast<sockaddr*>(&sender), senderLength) >= 0)
            continue;
        const int error = GetSocketErrorCode();
        if (!IsSocketBroken(error)) {
            unanswered.SendFailed(now, error);
            continue;
        }
        CKRLog::LogData(WithErrorCode("sendto() failed with error code ", error));
        if (!PauseUnlessWoken(m_nDiscoveryWakeFd) || GetServerState() == eServerStopped)
            return;
    }
}
