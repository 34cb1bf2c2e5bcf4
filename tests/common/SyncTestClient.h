#pragma once
// A device as the service sees it on the wire: discovery, the framed TCP dialogue, pairing,
// uploads and file lists. Bodies are written and read as plain text, so that the tests
// check the service against the wire format rather than against its own message code.
#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

struct WireMessage {
    int command = 0;
    int requestId = 0;
    std::string body;
};

// A device for authorisation requests and for records seeded into config.cfg.
struct TestDevice {
    std::string name; // ASCII
    std::string mac;
    int priority = 1; // 0: the device's Sync Folder wins
};

struct UploadPiece {
    std::string path; // relative path as the device names it (UTF-8)
    int type = 1;     // MediaFileType
    std::string date = "2024-03-01 10:20:30";
    uint64_t offset = 0;
    uint64_t size = 0;
    std::string hash = "0";
};

struct ListedFile {
    std::string absolutePath;
    std::string relativePath;
    int type = 1;
    std::string date = "2024-03-01 10:20:30";
};

const char kXmlHead[] = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
const int kPingCommand = 1003;
const int kReplyCommand = 3000;

// config.cfg: the service port, the web port and the known devices as paired records.
std::string SyncServiceConfig(int port, int httpPort, const std::vector<TestDevice>& known);

std::vector<char> FrameMessage(int command, int requestId, const std::string& body);
std::string HandshakeRequestBody(int type);
std::string AuthoriseBody(const TestDevice& device, const std::string& pin);
std::string UploadBody(const UploadPiece& piece);
std::string FileListBody(const std::vector<ListedFile>& files);
std::string SyncCompletedBody(const std::string& date);

// The code of the StandardResponse element, or -1.
int StatusOf(const std::string& body);
// The value of an attribute of the first element of that name ("" when absent), and the
// number of elements of that name.
std::string AttributeOf(const std::string& body, const std::string& element, const std::string& attribute);
size_t ElementCount(const std::string& body, const std::string& element);

// One discovery datagram to 127.0.0.1:port and its answer.
bool Discover(int port, WireMessage& answer, int timeoutMs = 5000);

// SHA-256 of bytes as 64 lowercase hexadecimal characters (OpenSSL, independent of the service).
std::string Sha256Hex(const std::string& bytes);

class SyncTestClient {
public:
    SyncTestClient() = default;
    ~SyncTestClient();
    SyncTestClient(const SyncTestClient&) = delete;
    SyncTestClient& operator=(const SyncTestClient&) = delete;

    // From 127.0.0.1, or from the loopback address source.
    bool Connect(int port, const char* source = nullptr);
    void Close();
    int Fd() const { return m_fd; }

    bool Send(int command, const std::string& body);
    bool SendBytes(const char* data, size_t size);
    // The next message; false when the service closed, failed or sent nothing in time.
    bool Receive(WireMessage& message, int timeoutMs = 10000);
    // The next message that is not a ping of the service (those are counted in pings).
    bool ReceiveReply(WireMessage& message, int timeoutMs = 10000);
    // True when the service closes the connection within the limit; messages before are skipped.
    bool ClosedByPeer(int timeoutMs);

    // Connects and shakes hands with the connection type: the reply's status, or -1.
    int Open(int port, int type, const char* source = nullptr);
    // The authorisation's status, or -1 without a reply.
    int Authorise(const TestDevice& device, const std::string& pin);
    // Open and Authorise; true when both answered 0.
    bool OpenAuthorised(int port, int type, const TestDevice& device, const std::string& pin = "0000",
                        const char* source = nullptr);
    // An upload message followed at once by the bytes, then its reply's status (-1 without one).
    int SendPiece(const UploadPiece& piece, const char* bytes, size_t size);
    // A request and its reply's status (-1 without one within the limit); the reply is kept in last.
    int Request(int command, const std::string& body, int timeoutMs = 10000);

    WireMessage last;
    int pings = 0;

private:
    int m_fd = -1;
    int m_requestId = 0;
};

} // namespace testing_support
