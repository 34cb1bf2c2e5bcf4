/*
 * Moves message bytes between a connection's socket and memory. CReceiveDataBuffer works in two
 * phases selected by m_nPhase. First, DoWork fills the fixed-size header and checks its command
 * and announced length against m_llMaxBodyLength. Then it grows the buffer as the body arrives and
 * logs a masked excerpt. Raw upload bytes instead go through PrepareForHardWork and DoHardWork
 * into a separate chunk. CSendDataBuffer sends a whole vector in non-blocking steps and fails when
 * no byte goes out for m_nSendTimeoutMs.
 */
#include "protocol/DataBuffer.h"

#include <algorithm>
#include <cerrno>
#include <new>
#include <poll.h>
#include <sys/socket.h>

#include "platform/Log.h"
#include "protocol/MessageHeader.h"
#include "protocol/PinMask.h"
#include "protocol/SerializeFuncs.h"

CDataBufferBase::CDataBufferBase() : m_llTotal(0), m_llDone(0), m_nSocket(0) {}

CDataBufferBase::~CDataBufferBase() = default;

// The body limit starts at the smaller, pre-authorisation value; the larger one has to be written
// into m_llMaxBodyLength from outside.
CReceiveDataBuffer::CReceiveDataBuffer()
    : m_nPhase(0), m_nRequestId(0), m_nCommand(eFirstCommand), m_llMaxBodyLength(kMaxBodyBeforeAuthorisation)
{
    PrepareBuffer();
}

void CReceiveDataBuffer::PrepareBuffer()
{
    // A buffer that grew past a chunk's size is replaced by a fresh header-sized one, which frees
    // the large allocation. The first header-sized bytes are carried over, just as resize would
    // keep them.
    if (m_Buffer.capacity() > static_cast<size_t>(kHardChunkSize)) {
        std::vector<char> header(kMessageHeaderSize, 0);
        std::copy_n(m_Buffer.begin(), std::min<size_t>(m_Buffer.size(), kMessageHeaderSize), header.begin());
        m_Buffer.swap(header);
    } else {
        m_Buffer.resize(kMessageHeaderSize, 0);
    }
    m_llTotal = kMessageHeaderSize;
    m_llDone = 0;
    m_nPhase = 0;
}

int CReceiveDataBuffer::DoWork() { return m_nPhase == 0 ? ReceiveHeader() : ReceiveBody(); }

int CReceiveDataBuffer::ReceiveHeader()
{
    // A return of 0 means the peer closed the connection and a negative one a receive error; both
    // end the connection.
    const ssize_t count = recv(m_nSocket, m_Buffer.data() + m_llDone, static_cast<size_t>(m_llTotal - m_llDone), 0);
    if (count <= 0) {
        CKRLog::LogData(m_strLogPrefix + " ::proceedRead error. Recv result: " + std::to_string(count));
        return eStepError;
    }
    m_llDone += count;
    if (m_llDone < m_llTotal)
        return eStepMore;

    long long bodyLength = 0;
    ReadHeader(m_Buffer.data(), bodyLength, m_nCommand, m_nRequestId);
    if (bodyLength < 0)
        return eStepError;
    // Codes outside 1001 to 9998 are rejected, and this check comes before the announced length is
    // compared.
    if (m_nCommand < 1001 || m_nCommand > 9998) {
        CKRLog::LogData(m_strLogPrefix + " Wrong command received: " + std::to_string(m_nCommand));
        return eStepError;
    }
    if (bodyLength > m_llMaxBodyLength) {
        CKRLog::LogData(m_strLogPrefix + " Announced body too large: " + std::to_string(bodyLength) +
                        ". Limit: " + std::to_string(m_llMaxBodyLength));
        return eStepError;
    }
    m_llTotal = bodyLength;
    // With no body the message is complete while m_Buffer still holds the header bytes and
    // m_llTotal is 0.
    if (bodyLength == 0)
        return eStepDone;
    m_Buffer.clear();
    m_nPhase = 1;
    m_llDone = 0;
    return eStepMore;
}

int CReceiveDataBuffer::ReceiveBody()
{
    // Each receive grows the buffer by at most kBodyReceiveStep, so memory follows the bytes that
    // actually arrive rather than the announced length. Example: with 200000 bytes announced, the
    // first call sizes the buffer to 65536. If only 1000 bytes arrive, the buffer shrinks back to
    // 1000, and the next call asks for up to 65536 more.
    const long long want = std::min(m_llTotal - m_llDone, kBodyReceiveStep);
    try {
        m_Buffer.resize(static_cast<size_t>(m_llDone + want));
    } catch (const std::bad_alloc&) {
        CKRLog::LogData(m_strLogPrefix + " ::proceedRead error. Can't allocate " + std::to_string(m_llDone + want) +
                        " bytes");
        return eStepError;
    }
    const ssize_t count = recv(m_nSocket, m_Buffer.data() + m_llDone, static_cast<size_t>(want), 0);
    if (count <= 0) {
        CKRLog::LogData(m_strLogPrefix + " ::proceedRead error. Recv result: " + std::to_string(count));
        return eStepError;
    }
    m_llDone += count;
    m_Buffer.resize(static_cast<size_t>(m_llDone));
    if (m_llDone < m_llTotal)
        return eStepMore;

    // The zero byte after the body lets it be read as a terminated string; m_llTotal still counts
    // only the body.
    m_Buffer.push_back(0);
    // Only the part of a long body that the log line carries is copied and masked: a byte's
    // mask depends on nothing behind it.
    const size_t total = static_cast<size_t>(m_llTotal);
    const size_t skipped = CKRLog::XMLHeaderLength(m_Buffer.data(), total);
    // At most nPeerTextLimit plus kMaskedMargin bytes after the XML header are copied and masked,
    // whatever the body's length.
    std::string text(m_Buffer.data() + skipped, std::min(total - skipped, CKRLog::nPeerTextLimit + kMaskedMargin));
    MaskPinInBody(text);
    if (text.empty())
        CKRLog::LogData(m_strLogPrefix + " Command Body: empty");
    else
        CKRLog::LogData(m_strLogPrefix + " Command Body: " + CKRLog::BoundedPeerText(text, static_cast<size_t>(m_llTotal)));
    return eStepDone;
}

void CReceiveDataBuffer::PrepareForHardWork(const long long& size)
{
    m_llTotal = size;
    m_llDone = 0;
    // The chunk is allocated on first use and kept for later uploads.
    if (!m_pHardChunk)
        m_pHardChunk.reset(new char[kHardChunkSize]);
}

int CReceiveDataBuffer::DoHardWork(int& chunkLength)
{
    const long long want = std::min(m_llTotal - m_llDone, kHardChunkSize);
    // Takes what has arrived: a waiting receive would wait for the socket's low-water mark,
    // which a peer that stops short of it never reaches, however long it stays silent.
    chunkLength = static_cast<int>(recv(m_nSocket, m_pHardChunk.get(), static_cast<size_t>(want), MSG_DONTWAIT));
    // An empty socket is not an error: chunkLength becomes 0 and the caller tries again. A 0 from
    // recv itself means the peer closed.
    if (chunkLength < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        chunkLength = 0;
        return eStepMore;
    }
    if (chunkLength <= 0) {
        CKRLog::LogData(m_strLogPrefix + " DoHardWork() error. Recv result: " + std::to_string(chunkLength));
        return eStepError;
    }
    m_llDone += chunkLength;
    // Completion needs an exact match; want never exceeds what is left, so m_llDone cannot pass
    // m_llTotal.
    return m_llDone == m_llTotal ? eStepDone : eStepMore;
}

CSendDataBuffer::CSendDataBuffer() : m_nSendTimeoutMs(kDefaultSendTimeoutMs) {}

void CSendDataBuffer::PrepareBuffer()
{
    m_Buffer.clear();
    m_llTotal = 0;
    m_llDone = 0;
}

bool CSendDataBuffer::SendBuffer(const std::vector<char>& bytes)
{
    if (bytes.empty())
        return false;
    m_Buffer = bytes;
    return SendHeld();
}

bool CSendDataBuffer::SendBuffer(std::vector<char>&& bytes)
{
    if (bytes.empty())
        return false;
    m_Buffer = std::move(bytes);
    return SendHeld();
}

bool CSendDataBuffer::SendHeld()
{
    m_llTotal = static_cast<long long>(m_Buffer.size());
    m_llDone = 0;
    m_LastProgress = std::chrono::steady_clock::now();
    int step;
    // Loops until a step finishes or fails. Each eStepMore either sent bytes or was interrupted,
    // and the timeout still bounds the wait.
    while ((step = DoWork()) == eStepMore) {
    }
    return step == eStepDone;
}

void CSendDataBuffer::ReleaseLargeBuffer()
{
    // Capacity above 4 MiB is given back by swapping with an empty vector, since clear would keep
    // the capacity.
    if (m_Buffer.capacity() > kKeptBufferBytes)
        std::vector<char>().swap(m_Buffer);
}

int CSendDataBuffer::DoWork()
{
    if (m_llDone >= m_llTotal)
        return eStepDone;

    const auto waited =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - m_LastProgress);
    // The timeout runs from the last progress, not from the start. With 15000 ms allowed and 14000
    // ms since the last send, poll waits at most 1000 ms. At 0 or less, poll is skipped and the
    // send fails as timed out.
    const long long left = m_nSendTimeoutMs - waited.count();
    struct pollfd entry = {m_nSocket, POLLOUT, 0};
    const int ready = left > 0 ? poll(&entry, 1, static_cast<int>(left)) : 0;
    if (ready < 0) {
        if (errno == EINTR)
            return eStepMore;
        CKRLog::LogData(m_strLogPrefix + " DoWork() error. poll result: -1. Error code: " + std::to_string(errno));
        return eStepError;
    }
    if (ready == 0) {
        CKRLog::LogData(m_strLogPrefix + " DoWork() error. send timeout: " + std::to_string(m_nSendTimeoutMs) + " ms");
        return eStepError;
    }

    // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of SIGPIPE.
    // MSG_DONTWAIT keeps a full socket buffer from blocking after poll.
    const ssize_t count = send(m_nSocket, m_Buffer.data() + m_llDone, static_cast<size_t>(m_llTotal - m_llDone),
                               MSG_DONTWAIT | MSG_NOSIGNAL);
    if (count < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
            return eStepMore;
        CKRLog::LogData(m_strLogPrefix + " DoWork() error. send result: -1");
        return eStepError;
    }
    m_llDone += count;
    m_LastProgress = std::chrono::steady_clock::now();
    return m_llDone >= m_llTotal ? eStepDone : eStepMore;
}
