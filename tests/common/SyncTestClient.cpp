/*
 * Builds and parses the messages a device exchanges with the sync service, and drives one TCP
 * connection to it. A frame is a 16-byte big-endian header (body length, a fixed 4242, command,
 * request id) followed by the body. FrameMessage writes frames, Receive reads them back, and
 * Discover sends one over UDP. The body builders join XML text with attribute values escaped,
 * while StatusOf, AttributeOf and ElementCount pick values out of replies by plain text search.
 * SyncTestClient numbers each request it sends, skips the service's pings while it waits for
 * replies, and keeps the latest reply in last for the caller to inspect.
 */
#include "common/SyncTestClient.h"

#include "common/LoopbackSocket.h"
#include <openssl/sha.h>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testing_support {

namespace {

// Sent unchanged as the marker attribute of every handshake request.
const char kMarker[] = "{6F1C2B9E-4A7D-4E21-9C3B-8D5A2F0E7B14}";
// 64 << 20 is 67108864 bytes; Receive refuses a header that announces more before it allocates the
// body.
const long long kLargestReply = 64 << 20;

// Most significant byte first: 0x01020304 becomes the bytes 01 02 03 04, and GetBigEndian reverses
// this.
void PutBigEndian(char* out, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<char>(value >> (24 - 8 * i));
}

uint32_t GetBigEndian(const char* in)
{
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value = value << 8 | static_cast<unsigned char>(in[i]);
    return value;
}

// XML attribute value: the five predefined entities.
std::string Escaped(const std::string& text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out += c;
        }
    }
    return out;
}

// Scans left to right, replacing an entity wherever one starts and copying any other character, a
// lone '&' included. Output is not scanned again, so "&amp;lt;" becomes "&lt;", not "<".
std::string Unescaped(const std::string& text)
{
    static const char* const entities[][2] = {
        {"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}};
    std::string out;
    for (size_t at = 0; at < text.size();) {
        bool replaced = false;
        for (const auto& entity : entities) {
            const size_t length = std::strlen(entity[0]);
            if (text.compare(at, length, entity[0]) == 0) {
                out += entity[1];
                at += length;
                replaced = true;
                break;
            }
        }
        if (!replaced)
            out += text[at++];
    }
    return out;
}

// A settings value line; the wide form stores each character as 4 little-endian bytes.
std::string ValueLine(const std::string& name, const std::string& value, bool wide = false)
{
    std::string bytes;
    for (char c : value) {
        // Double quotes are doubled inside the quoted value. With wide set, three zero bytes
        // follow each character's output, so "ab" becomes a 0 0 0 b 0 0 0.
        bytes += c == '"' ? std::string("\"\"") : std::string(1, c);
        if (wide)
            bytes.append(3, '\0');
    }
    return "            {" + name + "} = \"" + bytes + "\"\n";
}


} // namespace

std::string SyncServiceConfig(int port, int httpPort, const std::vector<TestDevice>& known)
{
    std::string text = "[Root]\n"
                       "    [Service]\n"
                       "        {Port} = \"" +
                       std::to_string(port) +
                       "\"\n"
                       "    [/Service]\n"
                       "    [HttpServer]\n"
                       "        {HttpPort} = \"" +
                       std::to_string(httpPort) +
                       "\"\n"
                       "    [/HttpServer]\n"
                       "    [Devices]\n";
    // Each device becomes a paired record keyed Device0, Device1 and so on, in list order. Only
    // name, MAC and priority vary, with the name in the wide form. The other fields take fixed
    // values, with every date at 1970-01-01.
    for (size_t i = 0; i < known.size(); ++i) {
        const std::string key = "Device" + std::to_string(i);
        text += "        [" + key + "]\n" + ValueLine("DeviceName", known[i].name, true) +
                ValueLine("DeviceMAC", known[i].mac) + ValueLine("DeviceType", "1") + ValueLine("DeviceOS", "1") +
                ValueLine("SyncDate", "1970-01-01 00:00:00") + ValueLine("AuthDate", "1970-01-01 00:00:00") +
                ValueLine("TransferDate", "1970-01-01 00:00:00") + ValueLine("DisplWidth", "1080") +
                ValueLine("DisplHeight", "1920") + ValueLine("ShouldBeNotified", "1") +
                ValueLine("AllowBrowsing", "1") + ValueLine("SyncPriority", std::to_string(known[i].priority)) +
                "        [/" + key + "]\n";
    }
    return text + "    [/Devices]\n[/Root]\n";
}

std::vector<char> FrameMessage(int command, int requestId, const std::string& body)
{
    // Header fields sit at offsets 0, 4, 8 and 12, and the body starts at 16; an empty body still
    // gives a 16-byte frame.
    std::vector<char> bytes(16 + body.size());
    PutBigEndian(&bytes[0], static_cast<uint32_t>(body.size()));
    PutBigEndian(&bytes[4], 4242);
    PutBigEndian(&bytes[8], static_cast<uint32_t>(command));
    PutBigEndian(&bytes[12], static_cast<uint32_t>(requestId));
    std::copy(body.begin(), body.end(), bytes.begin() + 16);
    return bytes;
}

std::string HandshakeRequestBody(int type)
{
    return std::string(kXmlHead) + "<Root><HandShakeRequest marker=\"" + kMarker + "\" syncthread=\"" +
           std::to_string(type) + "\"/></Root>";
}

std::string AuthoriseBody(const TestDevice& device, const std::string& pin)
{
    return std::string(kXmlHead) + "<Root><Device name=\"" + Escaped(device.name) + "\" mac=\"" +
           Escaped(device.mac) + "\" displheight=\"1920\" displwidth=\"1080\" type=\"1\" os=\"1\" priority=\"" +
           std::to_string(device.priority) + "\"/><AuthData pin=\"" + Escaped(pin) + "\"/></Root>";
}

std::string UploadBody(const UploadPiece& piece)
{
    return std::string(kXmlHead) + "<Root><TransferInfo packetsize=\"" + std::to_string(piece.size) + "\" hash=\"" +
           Escaped(piece.hash) + "\"/><File relativepath=\"" + Escaped(piece.path) + "\" lastmoddate=\"" + piece.date +
           "\" filetype=\"" + std::to_string(piece.type) + "\" lastreceivedbyte=\"" + std::to_string(piece.offset) +
           "\"/></Root>";
}

std::string FileListBody(const std::vector<ListedFile>& files)
{
    std::string body = std::string(kXmlHead) + "<Root><FileList>";
    for (const ListedFile& file : files)
        body += "<File absolutepath=\"" + Escaped(file.absolutePath) + "\" relativepath=\"" +
                Escaped(file.relativePath) + "\" filetype=\"" + std::to_string(file.type) + "\" lastmoddate=\"" +
                file.date + "\" lastreceivedbyte=\"0\"/>";
    return body + "</FileList></Root>";
}

std::string SyncCompletedBody(const std::string& date)
{
    return std::string(kXmlHead) + "<Root><SyncDate date=\"" + date + "\"/></Root>";
}

int StatusOf(const std::string& body)
{
    // A reply without a StandardResponse element, or without its code attribute, gives -1.
    const std::string code = AttributeOf(body, "StandardResponse", "code");
    return code.empty() ? -1 : std::stoi(code);
}

std::string AttributeOf(const std::string& body, const std::string& element, const std::string& attribute)
{
    // Only the first tag of that name is examined, and the trailing space keeps "<File" from
    // matching "<FileList".
    const size_t start = body.find("<" + element + " ");
    if (start == std::string::npos)
        return "";
    const size_t end = body.find('>', start);
    const std::string tag = body.substr(start, end - start);
    const size_t at = tag.find(" " + attribute + "=\"");
    if (at == std::string::npos)
        return "";
    // Skips the space, the name, '=' and the opening quote. For <StandardResponse code="0" and
    // "code", from lands on the 0, and the value runs to the next quote.
    const size_t from = at + attribute.size() + 3;
    return Unescaped(tag.substr(from, tag.find('"', from) - from));
}

size_t ElementCount(const std::string& body, const std::string& element)
{
    size_t count = 0;
    for (size_t at = body.find("<" + element); at != std::string::npos; at = body.find("<" + element, at + 1)) {
        // A match counts only when a space, '/' or '>' follows it, so "<FileList>" is not counted
        // as a File element. Closing tags start with "</" and never match, and the search resumes
        // one past each match.
        const char next = at + element.size() + 1 < body.size() ? body[at + element.size() + 1] : '\0';
        if (next == ' ' || next == '/' || next == '>')
            ++count;
    }
    return count;
}

bool Discover(int port, WireMessage& answer, int timeoutMs)
{
    // Binding to port 0 on loopback gives the socket a fixed local address, and the service's
    // answer comes back to it.
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const sockaddr_in local = Loopback(0);
    bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof(local));
    const sockaddr_in service = Loopback(port);
    const std::vector<char> request = FrameMessage(1004, 1, "");
    bool answered = false;
    // The request is sent again on each pass, and each pass adds 200 ms to waited whatever
    // happened. A limit of 5000 therefore allows at most 25 tries, and datagrams shorter than a
    // header are ignored.
    for (int waited = 0; waited < timeoutMs && !answered; waited += 200) {
        sendto(fd, request.data(), request.size(), 0, reinterpret_cast<const sockaddr*>(&service), sizeof(service));
        if (!WaitReadable(fd, 200))
            continue;
        std::vector<char> bytes(65536);
        const ssize_t got = recv(fd, bytes.data(), bytes.size(), 0);
        if (got < 16)
            continue;
        answer.command = static_cast<int>(GetBigEndian(&bytes[8]));
        answer.requestId = static_cast<int>(GetBigEndian(&bytes[12]));
        // The body is whatever followed the 16-byte header in the datagram.
        answer.body.assign(bytes.begin() + 16, bytes.begin() + got);
        answered = true;
    }
    close(fd);
    return answered;
}

std::string Sha256Hex(const std::string& bytes)
{
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char byte : digest) {
        // High nibble first, so the byte 0xAB becomes "ab".
        hex += digits[byte >> 4];
        hex += digits[byte & 0xF];
    }
    return hex;
}

SyncTestClient::~SyncTestClient() { Close(); }

bool SyncTestClient::Connect(int port, const char* source)
{
    Close();
    // Any earlier connection is closed first, and m_requestId is not reset, so request numbers
    // carry on across connections.
    m_fd = ConnectFrom(source ? source : "127.0.0.1", port);
    return m_fd >= 0;
}

void SyncTestClient::Close()
{
    if (m_fd >= 0)
        close(m_fd);
    m_fd = -1;
}

bool SyncTestClient::Send(int command, const std::string& body)
{
    // The pre-increment gives the first request id 1 and each later request the next number.
    const std::vector<char> bytes = FrameMessage(command, ++m_requestId, body);
    return SendBytes(bytes.data(), bytes.size());
}

bool SyncTestClient::SendBytes(const char* data, size_t size)
{
    size_t done = 0;
    while (done < size) {
        pollfd entry = {m_fd, POLLOUT, 0};
        // Each chunk waits up to 20 s for room to send. MSG_NOSIGNAL makes a closed peer fail the
        // send instead of raising SIGPIPE.
        if (poll(&entry, 1, 20000) <= 0)
            return false;
        const ssize_t sent = send(m_fd, data + done, size - done, MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        done += static_cast<size_t>(sent);
    }
    return true;
}

bool SyncTestClient::Receive(WireMessage& message, int timeoutMs)
{
    char header[16];
    if (m_fd < 0 || !ReceiveExactly(m_fd, header, sizeof(header), timeoutMs))
        return false;
    // The length is read as a signed 32-bit value, so a header of FF FF FF FF gives -1 and is
    // refused, as is anything above kLargestReply. The command and id are stored into message even
    // then.
    const long long length = static_cast<int32_t>(GetBigEndian(header));
    message.command = static_cast<int>(GetBigEndian(header + 8));
    message.requestId = static_cast<int>(GetBigEndian(header + 12));
    if (length < 0 || length > kLargestReply)
        return false;
    message.body.assign(static_cast<size_t>(length), '\0');
    // The header and the body are each read with the full timeoutMs.
    return ReceiveExactly(m_fd, &message.body[0], message.body.size(), timeoutMs);
}

bool SyncTestClient::ReceiveReply(WireMessage& message, int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // The time left is worked out again on each turn, so all the pings skipped share the one
        // deadline.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
        if (left <= 0 || !Receive(message, static_cast<int>(left)))
            return false;
        if (message.command != kPingCommand)
            return true;
        ++pings;
    }
}

bool SyncTestClient::ClosedByPeer(int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    char buffer[4096];
    while (m_fd >= 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
        if (left <= 0 || !WaitReadable(m_fd, static_cast<int>(left)))
            return false;
        // Any data received is thrown away; a recv of 0 (orderly close) or an error counts as
        // closed.
        if (recv(m_fd, buffer, sizeof(buffer), 0) <= 0)
            return true;
    }
    return false;
}

int SyncTestClient::Open(int port, int type, const char* source)
{
    // The handshake reply stays in last even when its status is not 0.
    if (!Connect(port, source) || !Send(1001, HandshakeRequestBody(type)) || !ReceiveReply(last))
        return -1;
    return StatusOf(last.body);
}

int SyncTestClient::Authorise(const TestDevice& device, const std::string& pin)
{
    return Request(1002, AuthoriseBody(device, pin));
}

bool SyncTestClient::OpenAuthorised(int port, int type, const TestDevice& device, const std::string& pin,
                                    const char* source)
{
    // Authorise is tried only when the handshake answered 0.
    return Open(port, type, source) == 0 && Authorise(device, pin) == 0;
}

int SyncTestClient::SendPiece(const UploadPiece& piece, const char* bytes, size_t size)
{
    // The upload message and its raw bytes go out back to back before any reply is awaited, and
    // the wait for that reply lasts up to 60 s.
    if (!Send(2005, UploadBody(piece)) || !SendBytes(bytes, size) || !ReceiveReply(last, 60000))
        return -1;
    return StatusOf(last.body);
}

int SyncTestClient::Request(int command, const std::string& body, int timeoutMs)
{
    if (!Send(command, body) || !ReceiveReply(last, timeoutMs))
        return -1;
    return StatusOf(last.body);
}

} // namespace testing_support
