/*
 * Frames the messages between the service and the worker over a Unix stream socket: a fixed Header
 * (kind, reserved, body length) sent as raw bytes, then the body. At most one descriptor goes with
 * the header's bytes as SCM_RIGHTS. Receiving polls against one deadline for the whole message,
 * gathers descriptors from every recvmsg and keeps only the first. On any failure it closes that
 * descriptor. A request body is a run of native 32-bit integers, then the encoder parameters, then
 * the extension's bytes.
 */
#include "media/thumbnails/worker/ThumbnailWire.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Sent and read as raw bytes, so both ends share this layout: 16 bytes with no padding. reserved
// is written as 0 and not checked on receipt.
struct Header {
    std::uint32_t kind;
    std::uint32_t reserved;
    std::uint64_t length;
};

// Encoder parameters a request may carry: OpenCV's come as (code, value) pairs.
constexpr std::int32_t kMaxEncodeParams = 8;

bool IsKnownKind(std::uint32_t kind)
{
    // Only kinds 1 through 4 pass; any other kind makes the message broken.
    return kind >= std::uint32_t(ThumbnailMessage::eReady) && kind <= std::uint32_t(ThumbnailMessage::eThumbnail);
}

// Waits until the socket is readable or the deadline passes.
bool WaitReadable(int socket, Clock::time_point deadline)
{
    for (;;) {
        // The time left is rounded up, so 0.4 ms left still waits 1 ms instead of giving up early.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return false;
        pollfd entry = {socket, POLLIN, 0};
        // poll takes an int timeout. The cap of 1<<30 ms keeps a distant deadline from overflowing
        // it, and the loop polls again afterwards.
        const int ready = poll(&entry, 1, static_cast<int>(std::min<long long>(left, 1 << 30)));
        if (ready > 0)
            return true;
        // An interrupted poll retries with the time left. A timeout (0) loops back to the check
        // above, which then returns false.
        if (ready < 0 && errno != EINTR)
            return false;
    }
}

// Keeps the first descriptor that came with a read and closes any other.
void TakeDescriptors(msghdr& message, int& fd)
{
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS)
            continue;
        const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < count; ++i) {
            int received;
            std::memcpy(&received, CMSG_DATA(c) + i * sizeof(int), sizeof(int));
            // Each descriptor after the first is closed, so an extra one sent with a message is
            // not left open in this process.
            if (fd < 0)
                fd = received;
            else
                close(received);
        }
    }
}

// Reads exactly size bytes before the deadline; the count read, which is short when the peer
// closed, the deadline passed or the socket failed (then errno is set, 0 on a close).
size_t ReadExactly(int socket, char* out, size_t size, Clock::time_point deadline, int& fd)
{
    size_t done = 0;
    while (done < size) {
        if (!WaitReadable(socket, deadline)) {
            errno = ETIMEDOUT;
            return done;
        }
        iovec piece = {out + done, size - done};
        // Room for up to four descriptors on one read.
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)];
        msghdr message = {};
        message.msg_iov = &piece;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof(control);
        // MSG_DONTWAIT because WaitReadable has already waited. A wake with no data gives EAGAIN
        // and another wait against the same deadline, never a block past it. MSG_CMSG_CLOEXEC
        // marks received descriptors close-on-exec.
        const ssize_t got = recvmsg(socket, &message, MSG_CMSG_CLOEXEC | MSG_DONTWAIT);
        if (got > 0)
            TakeDescriptors(message, fd);
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        // errno 0 marks an orderly close, which ReceiveThumbnailMessage tells apart from a socket
        // failure.
        if (got <= 0) {
            if (got == 0)
                errno = 0;
            return done;
        }
        done += static_cast<size_t>(got);
    }
    return done;
}

bool SendAll(int socket, const char* data, size_t size, int fd)
{
    while (size > 0) {
        // iovec needs a non-const pointer; sendmsg only reads the data.
        iovec piece = {const_cast<char*>(data), size};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
        msghdr message = {};
        message.msg_iov = &piece;
        message.msg_iovlen = 1;
        if (fd >= 0) {
            message.msg_control = control;
            message.msg_controllen = sizeof(control);
            cmsghdr* c = CMSG_FIRSTHDR(&message);
            c->cmsg_level = SOL_SOCKET;
            c->cmsg_type = SCM_RIGHTS;
            c->cmsg_len = CMSG_LEN(sizeof(int));
            std::memcpy(CMSG_DATA(c), &fd, sizeof(int));
        }
        // MSG_NOSIGNAL turns a peer that has gone into an EPIPE failure instead of a SIGPIPE.
        const ssize_t sent = sendmsg(socket, &message, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        // A send of 0 bytes also counts as failure, so the loop cannot spin.
        if (sent <= 0)
            return false;
        data += sent;
        size -= static_cast<size_t>(sent);
        // The descriptor goes only with the first sendmsg; after a partial send, the rest of the
        // data goes without it.
        fd = -1;
    }
    return true;
}

void AppendInt(std::vector<char>& out, std::int32_t value)
{
    // Host byte order; both ends are processes on the same machine, joined by a Unix socket.
    const char* bytes = reinterpret_cast<const char*>(&value);
    out.insert(out.end(), bytes, bytes + sizeof(value));
}

bool TakeInt(const std::vector<char>& in, size_t& at, std::int32_t& value)
{
    // Checked as a difference so that at + 4 cannot overflow; at never passes in.size(), since it
    // grows only by what was read.
    if (in.size() - at < sizeof(value))
        return false;
    std::memcpy(&value, in.data() + at, sizeof(value));
    at += sizeof(value);
    return true;
}

} // namespace

bool SendThumbnailMessage(int socket, ThumbnailMessage kind, const std::vector<char>& body, int fd)
{
    // The descriptor travels with the header's bytes; the body follows in a second SendAll with
    // none.
    const Header header = {std::uint32_t(kind), 0, body.size()};
    return SendAll(socket, reinterpret_cast<const char*>(&header), sizeof(header), fd) &&
           SendAll(socket, body.data(), body.size(), -1);
}

ReceiveResult ReceiveThumbnailMessage(int socket, Clock::time_point deadline, ThumbnailFrame& frame)
{
    frame.body.clear();
    frame.fd = -1;
    Header header;
    const size_t got = ReadExactly(socket, reinterpret_cast<char*>(&header), sizeof(header), deadline, frame.fd);
    ReceiveResult result = ReceiveResult::eReceived;
    // A short header maps to three results. ETIMEDOUT means the deadline passed. Nothing read with
    // errno 0 is a close before the message. Otherwise (a close after some bytes, or a socket
    // error) the message is broken.
    if (got < sizeof(header))
        result = errno == ETIMEDOUT ? ReceiveResult::eTimedOut
                 : got == 0 && errno == 0 ? ReceiveResult::eClosed
                                          : ReceiveResult::eBroken;
    else if (!IsKnownKind(header.kind) || header.length > kMaxThumbnailMessageBytes)
        result = ReceiveResult::eBroken;
    if (result == ReceiveResult::eReceived) {
        frame.kind = ThumbnailMessage(header.kind);
        // The length is already capped at kMaxThumbnailMessageBytes (256 MiB), so the peer cannot
        // ask for a larger allocation.
        frame.body.resize(header.length);
        // Once the message has begun, a close inside the body is broken, not closed.
        if (ReadExactly(socket, frame.body.data(), frame.body.size(), deadline, frame.fd) < frame.body.size())
            result = errno == ETIMEDOUT ? ReceiveResult::eTimedOut : ReceiveResult::eBroken;
    }
    // On any failure the descriptor is closed here, so a caller owns one only with eReceived.
    if (result != ReceiveResult::eReceived && frame.fd >= 0) {
        close(frame.fd);
        frame.fd = -1;
    }
    return result;
}

std::vector<char> EncodeThumbnailRequest(const ThumbnailRequest& request)
{
    std::vector<char> body;
    // Ten ints in fixed order: the two flags, the display and JPEG sizes, the 64-bit pixel count
    // split high then low, scans, and the parameter count.
    for (std::int32_t value : {std::int32_t(request.video), std::int32_t(request.square), request.displayWidth,
                               request.displayHeight, request.jpegWidth, request.jpegHeight,
                               std::int32_t(request.pixels >> 32), std::int32_t(request.pixels & 0xFFFFFFFF),
                               request.scans, std::int32_t(request.encodeParams.size())})
        AppendInt(body, value);
    for (int param : request.encodeParams)
        AppendInt(body, param);
    // The extension carries no length; it is whatever bytes follow the parameters.
    body.insert(body.end(), request.extension.begin(), request.extension.end());
    return body;
}

bool DecodeThumbnailRequest(const std::vector<char>& body, ThumbnailRequest& request)
{
    size_t at = 0;
    std::int32_t video, square, pixelsHigh, pixelsLow, params;
    if (!TakeInt(body, at, video) || !TakeInt(body, at, square) || !TakeInt(body, at, request.displayWidth) ||
        !TakeInt(body, at, request.displayHeight) || !TakeInt(body, at, request.jpegWidth) ||
        !TakeInt(body, at, request.jpegHeight) || !TakeInt(body, at, pixelsHigh) || !TakeInt(body, at, pixelsLow) ||
        !TakeInt(body, at, request.scans) || !TakeInt(body, at, params) || params < 0 || params > kMaxEncodeParams)
        return false;
    // The low half is widened as unsigned so that its top bit does not sign-extend over the high
    // half: high 1 and low -1 give 0x1FFFFFFFF.
    request.pixels = std::int64_t(pixelsHigh) << 32 | std::uint32_t(pixelsLow);
    request.video = video != 0;
    request.square = square != 0;
    request.encodeParams.resize(static_cast<size_t>(params));
    for (int& param : request.encodeParams) {
        if (!TakeInt(body, at, param))
            return false;
    }
    // Whatever remains is the extension, which may be empty.
    request.extension.assign(body.begin() + static_cast<std::ptrdiff_t>(at), body.end());
    return true;
}
