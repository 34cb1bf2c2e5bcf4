#include <algorithm>
#include <cerrno>
#include <chrono>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include "media/upload/UploadStatus.h"
#include "platform/Log.h"
#include "protocol/DataBuffer.h"
#include "server/ServiceConnection.h"

namespace {

// Most bytes a chunk of an upload waits for before the thread wakes.
const long long kHardReceiveLowWater = 1 << 20;
// The thread wakes once this share of what is left has arrived, so that it stores the first
// bytes of a small file while the rest still arrive.
const long long kHardReceiveLowWaterShare = 4;

} // namespace

CSyncDevice CServerConnection::GetUploadDevice() { return m_Device; }

void CServerConnection::PrepareRecvBuffer(long long size) { m_RecvBuffer.PrepareForHardWork(size); }

const char* CServerConnection::RecvChunk() { return m_RecvBuffer.HardChunk(); }

bool CServerConnection::proceedHardRecv(int& error, int& count)
{
    count = 0;
    // The wait runs in slices of at most a second, so that a stop is noticed at once.
    const int timeout = GetHardTransferTimeoutSeconds();
    const long long left = m_RecvBuffer.m_llTotal - m_RecvBuffer.m_llDone;
    SetReceiveLowWater(
        static_cast<int>(std::max(1LL, std::min(left / kHardReceiveLowWaterShare, kHardReceiveLowWater))));
    struct pollfd entry = {m_nSocket, POLLIN, 0};
    int ready = 0;
    for (int waitedMs = 0; waitedMs < timeout * 1000;) {
        if (GetIsTerminating()) {
            CKRLog::LogData(GetConnectionInfo() + "  File transfer is stopped by 'STOP SERVER' command");
            error = UploadStatus::eConnectionBroken;
            return true;
        }
        const int sliceMs = std::min(1000, timeout * 1000 - waitedMs);
        ready = poll(&entry, 1, sliceMs);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready != 0)
            break;
        // A slow sender still makes progress: what has arrived is taken.
        int waiting = 0;
        if (ioctl(m_nSocket, FIONREAD, &waiting) == 0 && waiting > 0) {
            SetReceiveLowWater(1);
            continue;
        }
        waitedMs += sliceMs;
    }
    if (ready < 0) {
        CKRLog::LogData(GetConnectionInfo() + " proceedHardWork ::select error.");
        error = UploadStatus::eConnectionBroken;
        return true;
    }
    if (ready == 0) {
        CKRLog::LogData(GetConnectionInfo() + " proceedHardWork ::select timeout. Current command: " +
                        std::to_string(m_nStage) + ". Timeout: " + std::to_string(timeout) + " Error code:0");
        error = UploadStatus::eConnectionBroken;
        return true;
    }
    const int step = m_RecvBuffer.DoHardWork(count);
    if (step == eStepError) {
        count = 0;
        error = UploadStatus::eConnectionFailed;
        return true;
    }
    m_llRawUnread -= static_cast<std::uint64_t>(count);
    return step == eStepMore;
}

void CServerConnection::LingerAfterReply()
{
    using Clock = std::chrono::steady_clock;
    shutdown(m_nSocket, SHUT_WR);
    const Clock::time_point until = Clock::now() + std::chrono::milliseconds(nLingerAfterReplyMs);
    char dropped[65536];
    for (Clock::time_point now = Clock::now(); now < until; now = Clock::now()) {
        const int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count());
        struct pollfd entry = {m_nSocket, POLLIN, 0};
        const int ready = poll(&entry, 1, std::max(1, left));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return;
        const ssize_t got = recv(m_nSocket, dropped, sizeof(dropped), MSG_DONTWAIT);
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR))
            return;
    }
}
