// Feeds arbitrary byte streams through a socket to the receive buffer, in pieces of a size the
// input chooses, and builds a reply to every complete message. Checks what the buffer promises
// (command range, body limits, the terminating zero byte) and that every reply is framed right
// and reads back with its status.
//
// Input: byte 0 bit 0 selects the limit after authorisation, byte 1 + 1 is the piece size, the
// rest is the stream.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "media/devices/OptionRecords.h"
#include "media/SyncDate.h"
#include "media/devices/SyncDevice.h"
#include "platform/Log.h"
#include "protocol/DataBuffer.h"
#include "protocol/HandshakeMessages.h"
#include "protocol/MessageAssembly.h"
#include "protocol/MessageHeader.h"
#include "protocol/PinMask.h"
#include "protocol/SerializeFuncs.h"

namespace {

// __builtin_trap stops the process even in NDEBUG builds, so the fuzzer records a failed promise
// as a crash.
void Require(bool condition)
{
    if (!condition)
        __builtin_trap();
}

// Moves the input into the socket piece by piece and closes the writing end when all is in.
class Feeder {
public:
    // fd is the writing end of the socket pair. piece is the most bytes sent per call, from 1 to
    // 256.
    Feeder(int fd, const uint8_t* data, size_t size, size_t piece)
        : m_nFd(fd), m_pData(data), m_nSize(size), m_nPiece(piece)
    {
    }
    // Each call sends at most one piece. After every byte is sent, the next call half-closes the
    // socket, so the reader sees end of stream.
    void Feed()
    {
        if (m_nSent < m_nSize) {
            // The same thread reads the other end, so a blocking send on a full socket would
            // deadlock. MSG_DONTWAIT avoids that, and MSG_NOSIGNAL prevents SIGPIPE.
            const ssize_t n = send(m_nFd, m_pData + m_nSent, std::min(m_nPiece, m_nSize - m_nSent),
                                   MSG_DONTWAIT | MSG_NOSIGNAL);
            // A short send or EAGAIN just moves m_nSent less or not at all, and the next call
            // sends the rest.
            if (n > 0)
                m_nSent += static_cast<size_t>(n);
        } else if (!m_bClosed) {
            shutdown(m_nFd, SHUT_WR);
            m_bClosed = true;
        }
    }
    bool Done() const { return m_bClosed; }

private:
    int m_nFd;
    const uint8_t* m_pData;
    size_t m_nSize;
    size_t m_nPiece;
    // m_nSent counts the bytes already accepted by the socket. It never exceeds m_nSize.
    size_t m_nSent = 0;
    bool m_bClosed = false;
};

// One step of the buffer once the socket is readable, feeding while it is not.
template <class Step>
int StepWhenReadable(int fd, Feeder& feeder, Step&& step)
{
    // Each round pushes more input, then polls. The poll waits 0 ms while input remains and 10 ms
    // after shutdown, when only end of stream is left to read.
    for (int idle = 0; idle < 1000; ++idle) {
        feeder.Feed();
        struct pollfd entry = {fd, POLLIN, 0};
        if (poll(&entry, 1, feeder.Done() ? 10 : 0) == 1)
            return step();
    }
    // If the socket stays unreadable for 1000 rounds, the result counts as an error and the caller
    // stops.
    return eStepError;
}

void CheckReply(const std::vector<char>& message, int command, int requestId, int status)
{
    // Every reply needs at least the 16-byte header.
    Require(message.size() >= 16);
    long long length = 0;
    int readCommand = 0, readRequestId = 0;
    ReadHeader(message.data(), length, readCommand, readRequestId);
    // The header length counts only the body, so it must equal the message size minus 16.
    Require(length == static_cast<long long>(message.size()) - 16);
    Require(readCommand == command);
    Require(readRequestId == requestId);
    StandardResponse read(-1);
    // The body is parsed back without a size limit, so a large reply cannot make this check fail.
    // The StandardResponse code in it must equal the status the reply was built with.
    CXMLParser parser(std::vector<char>(message.begin() + 16, message.end()), read, XMLSizeLimit::eUnbounded);
    Require(!parser.m_bFailed);
    Require(read.m_nCode == status);
}

// Reads the message's record as its command says and builds the service's answer to it.
void Answer(CResponseCreatorServer& creator, const std::vector<char>& body, int command, int requestId)
{
    // Every reply, whatever the request, is framed with eStandardResponse as its command.
    const int reply = eStandardResponse;
    switch (command) {
    case eHandShakeRequest: {
        HandShakeRequest request;
        // An unparsable body produces no reply and no check. The fuzzer only needs the parser not
        // to crash.
        if (!ParseRecord(body, request))
            return;
        HandShakeResponse response;
        response.m_nVersionMajor = 4;
        // Echoing the parsed marker puts input-controlled text into the reply, so reply escaping
        // gets tested too.
        response.m_strServerId = request.m_strMarker;
        CheckReply(PrepareResponseBuffer(creator, response, StandardResponse(0), requestId, reply), reply, requestId, 0);
        return;
    }
    case eAuthorise: {
        CSyncDevice device(L"unknownDevice", "unknownMac");
        AuthRequestInfo auth;
        if (!ParseRecord(body, device, auth))
            return;
        // The device reader shortens long names, so no accepted name can exceed
        // nMaxDeviceNameLength.
        Require(device.m_wstrName.size() <= nMaxDeviceNameLength);
        // Using the PIN length as the status sends varying numbers through the reply path.
        const int status = static_cast<int>(auth.m_strPin.size());
        CheckReply(PrepareResponseBuffer(creator, AuthorizationResponse(), StandardResponse(status), requestId, reply),
                   reply, requestId, status);
        return;
    }
    case eSyncIsCompleted: {
        CSyncDate date;
        if (!ParseRecord(body, date, XMLSizeLimit::eAuthorised))
            return;
        CheckReply(PrepareResponseBuffer(creator, StandardResponseOnly(), StandardResponse(0), requestId, reply), reply,
                   requestId, 0);
        return;
    }
    case eSetSaves:
    case eGetSaves: {
        CRequestSaves save;
        if (!ParseRecord(body, save, XMLSizeLimit::eAuthorised))
            return;
        // The Save record is written into the reply and read back unbounded. Name and value must
        // come back byte for byte.
        const std::vector<char> message = PrepareResponseBuffer(creator, save, StandardResponse(0), requestId, reply);
        CheckReply(message, reply, requestId, 0);
        CRequestSaves back;
        Require(ParseRecord(std::vector<char>(message.begin() + 16, message.end()), back, XMLSizeLimit::eUnbounded));
        Require(back.m_strName == save.m_strName && back.m_strValue == save.m_strValue);
        return;
    }
    case eSetPreferences: {
        CDataServerPreferences preferences;
        if (!ParseRecord(body, preferences, XMLSizeLimit::eAuthorised))
            return;
        CheckReply(PrepareResponseBuffer(creator, preferences, StandardResponse(0), requestId, reply), reply, requestId,
                   0);
        return;
    }
    case eStartStop: {
        CDataServiceOptions options;
        if (!ParseRecord(body, options, XMLSizeLimit::eAuthorised))
            return;
        // The options reader sets the port to 0 whatever the body holds.
        Require(options.m_nPort == 0);
        CXMLCreator request(creator.m_strLogPrefix);
        // Builds a request, not a reply, so the request path is round-tripped too. The enable flag
        // must survive it.
        const std::vector<char> message = PrepareRequestBuffer(request, options, ePendingTaskIntent, requestId);
        CDataServiceOptions back;
        Require(ParseRecord(std::vector<char>(message.begin() + 16, message.end()), back));
        Require(back.m_bEnable == options.m_bEnable);
        return;
    }
    default:
        // Any other command becomes the status, so every code from 1001 to 9998 can appear in a
        // reply.
        CheckReply(PrepareResponseBuffer(creator, StandardResponseOnly(), StandardResponse(command), requestId, reply),
                   reply, requestId, command);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The static initialiser runs once per process and sends logging to /dev/null, keeping fuzz
    // runs quiet.
    static const bool quiet = (CKRLog::SetLogFileName("/dev/null"), true);
    (void)quiet;
    // Two bytes are needed for the control bytes. Inputs above 1 MiB (1048576 bytes) are skipped.
    if (size < 2 || size > (1u << 20))
        return 0;
    const bool authorised = (data[0] & 1) != 0;
    const size_t piece = 1 + static_cast<size_t>(data[1]);

    int fds[2];
    // The buffer reads fds[0] and the feeder writes fds[1], both on this thread, which is why the
    // feeder's sends must not block.
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0)
        return 0;
    Feeder feeder(fds[1], data + 2, size - 2, piece);

    CReceiveDataBuffer buffer;
    buffer.m_nSocket = fds[0];
    // Bit 0 of the first byte chooses between the limits for before and after authorisation.
    buffer.m_llMaxBodyLength = authorised ? CReceiveDataBuffer::kMaxBodyAfterAuthorisation
                                          : CReceiveDataBuffer::kMaxBodyBeforeAuthorisation;
    CResponseCreatorServer creator("fuzz-SY");

    for (;;) {
        // A value other than eStepError or eStepMore means a complete message is ready to inspect.
        const int step = StepWhenReadable(fds[0], feeder, [&] { return buffer.DoWork(); });
        if (step == eStepError)
            break;
        if (step == eStepMore)
            continue;

        // The buffer promises commands only in 1001 to 9998 for any message it completes.
        Require(buffer.m_nCommand >= 1001 && buffer.m_nCommand <= 9998);
        std::vector<char> body;
        // Phase 0 is a header-only message: no body, and only the 16 header bytes held.
        if (buffer.m_nPhase == 0) {
            Require(buffer.m_llTotal == 0);
            Require(buffer.m_Buffer.size() == 16);
        } else {
            Require(buffer.m_llTotal > 0 && buffer.m_llTotal <= buffer.m_llMaxBodyLength);
            // A body of m_llTotal bytes is stored with one extra zero byte at the end. For
            // example, a 5-byte body takes 6 bytes.
            Require(buffer.m_Buffer.size() == static_cast<size_t>(buffer.m_llTotal) + 1);
            Require(buffer.m_Buffer.back() == 0);
            // The trailing zero is dropped, so parsers see only the wire bytes.
            body.assign(buffer.m_Buffer.begin(), buffer.m_Buffer.end() - 1);
            std::string text(body.begin(), body.end());
            // Masking the PIN must replace characters without changing the text's length.
            MaskPinInBody(text);
            Require(text.size() == body.size());
        }
        Answer(creator, body, buffer.m_nCommand, buffer.m_nRequestId);

        if (buffer.m_nCommand == eRecvMediaFile && buffer.m_llTotal > 0) {
            // For this command the body length sizes the chunked phase. DoHardWork then runs until
            // it stops returning eStepMore.
            buffer.PrepareForHardWork(buffer.m_llTotal);
            int hard = eStepMore;
            while (hard == eStepMore) {
                int chunk = 0;
                hard = StepWhenReadable(fds[0], feeder, [&] { return buffer.DoHardWork(chunk); });
                // Each successful chunk must be between 1 and kHardChunkSize bytes.
                Require(hard == eStepError || (chunk > 0 && chunk <= CReceiveDataBuffer::kHardChunkSize));
            }
            if (hard == eStepError)
                break;
            // On success, the chunks must add up to exactly m_llTotal.
            Require(buffer.m_llDone == buffer.m_llTotal);
        }
        // Readies the buffer for the next message before the loop calls DoWork again.
        buffer.PrepareBuffer();
    }
    // Both ends are closed on every exit from the loop, so no descriptors leak across fuzz runs.
    close(fds[0]);
    close(fds[1]);
    return 0;
}
