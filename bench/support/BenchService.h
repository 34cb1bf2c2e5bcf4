#pragma once
// The real korvelsyncd for benchmarks: a private copy in a temporary folder, its config.cfg
// with known devices, and a device's side of the TCP dialogue over loopback.
#include <cstddef>
#include <cstdint>
#include <string>
#include <netinet/in.h>
#include <sys/types.h>
#include <vector>

#include "platform/sha256.h"

namespace bench_support {

const char kXmlHead[] = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";

void Run(const std::string& command);
std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);
int FreePort();
// 127.0.0.1 at port, for bind and connect.
sockaddr_in LoopbackAddress(int port);
double Median(std::vector<double> values);
// Sends all the bytes, or throws.
void SendAll(int fd, const char* data, size_t size);
// Receives exactly size bytes, or throws when the peer closes or sends nothing for 5 minutes.
void ReceiveAll(int fd, char* out, size_t size);
// A field of /proc/<pid>/smaps_rollup in KiB; -1 when unreadable.
long RollupKiBOf(pid_t pid, const std::string& field);
// The digest that context finishes with, as 64 lowercase hexadecimal characters.
std::string HexDigest(sha256_context& context);
// SHA-256 of the bytes as 64 lowercase hexadecimal characters.
std::string Sha256Hex(const char* data, size_t size);
// Xorshift32 from a fixed seed: the same numbers in every run.
class XorShift32 {
public:
    uint32_t Next()
    {
        m_seed ^= m_seed << 13;
        m_seed ^= m_seed >> 17;
        m_seed ^= m_seed << 5;
        return m_seed;
    }
    // Fills bytes with the generator's low bytes.
    void Fill(std::vector<char>& bytes)
    {
        for (char& byte : bytes)
            byte = static_cast<char>(Next());
    }

private:
    uint32_t m_seed = 2463534242u;
};
// The MAC of the bench device number i: 02:00:00:00:0b:NN.
std::string BenchMac(int i);
std::string BenchName(int i);

class Service {
public:
    // devices known devices named Bench0, Bench1, ... (display 1080x1920); the main folder is
    // mainFolder when one is given, otherwise one inside the service's temporary folder.
    explicit Service(int devices = 1, const std::string& mainFolder = std::string());
    ~Service();
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    // A named field of /proc/<pid>/status ("VmRSS", "VmHWM", ...) in KiB; -1 when unreadable.
    long StatusKiB(const std::string& field) const;
    // A field of /proc/<pid>/smaps_rollup ("Rss", "Pss", "Pss_Anon", ...) in KiB; -1 when unreadable.
    long RollupKiB(const std::string& field) const;
    // The processes the service has started (its thumbnail workers) that still run.
    std::vector<pid_t> Children() const;
    // The storage folder of the bench device i.
    std::string DeviceFolder(int i) const;
    // Resets the peak of the resident set (VmHWM) to the resident set now.
    void ResetPeak() const;
    std::string ConfigDir() const { return m_root + "/prefix/etc/korvelsync"; }
    const std::string& Root() const { return m_root; }
    int Port() const { return m_port; }
    pid_t Pid() const { return m_pid; }

private:
    std::string m_root;
    std::string m_mainFolder;
    int m_port = 0;
    pid_t m_pid = -1;
};

struct Reply {
    int command = 0;
    int code = -1;
    std::string body;
};

class Connection {
public:
    explicit Connection(int port);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Handshake with the connection type (0 browse, 1 sync, 2 controller) and, but for a
    // controller, authorisation as bench device i with its sync priority (0: its Sync Folder wins).
    void Open(int type, int device, int priority = 1);
    void Send(int command, const std::string& body);
    void SendBytes(const char* data, size_t size);
    // The next reply (pings of the service skipped).
    Reply Next();
    // Reads exactly size raw bytes.
    void ReadRaw(std::string& out, size_t size);
    // A request and its reply.
    Reply Request(int command, const std::string& body);

private:
    void Receive(char* out, size_t size);

    int m_fd = -1;
    int m_requestId = 0;
};

// The body of an upload piece that carries a whole file.
std::string UploadBody(const std::string& path, int type, size_t size, const std::string& hash);

} // namespace bench_support
