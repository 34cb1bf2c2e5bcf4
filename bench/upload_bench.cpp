// Upload throughput of the real service against writing the same bytes with fsync.
//
// One run: a private copy of korvelsyncd in a temporary folder, a known device in its
// config.cfg, 1 GiB sent over loopback in pieces of 64 MiB (the last one carrying the
// SHA-256), and, on the same disk, the same bytes written to a file and synced, in alternating
// rounds. Reported: both median throughputs, their ratio and the service's peak resident set
// (VmHWM), also as it stood before the first upload.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/Functions.h"
#include "platform/sha256.h"
#include "protocol/MessageHeader.h"
#include "protocol/SerializeFuncs.h"

namespace {

const size_t kPattern = 64 << 20;        // one piece
const size_t kPieces = 16;               // 1 GiB in all
const size_t kWriteChunk = 2 << 20;      // the service's receive chunk
const int kRounds = 3;
const char kMarker[] = "{6F1C2B9E-4A7D-4E21-9C3B-8D5A2F0E7B14}";
const char kHead[] = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";

using Clock = std::chrono::steady_clock;

void Run(const std::string& command)
{
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("command failed: " + command);
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

int FreePort()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    socklen_t length = sizeof(address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

std::string HexDigest(sha256_context& context)
{
    uint8_t digest[32];
    sha256_finish(&context, digest);
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (uint8_t byte : digest) {
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

// The service in its own folder: korvelsyncd, config.cfg with one known device, storage.
class Service {
public:
    Service()
    {
        char pattern[] = "/tmp/korvel-bench-XXXXXX";
        if (!mkdtemp(pattern))
            throw std::runtime_error("mkdtemp failed");
        m_root = pattern;
        const std::string binary = GetExecutablePath();
        const std::string binDir = binary.substr(0, binary.rfind('/')) + "/../bin";
        Run("mkdir -p '" + m_root + "/prefix/etc/korvelsync' '" + m_root + "/prefix/run' '" + m_root +
            "/prefix/media/KORVELSyncStorage' '" + m_root + "/bin'");
        Run("cp '" + binDir + "/korvelsyncd' '" + m_root + "/bin/'");
        m_port = FreePort();
        std::string name;
        for (char c : std::string("Bench"))
            name += std::string(1, c) + std::string(3, '\0');
        std::ofstream(m_root + "/prefix/etc/korvelsync/config.cfg", std::ios::binary)
            << "[Root]\n    [Service]\n        {Port} = \"" << m_port
            << "\"\n    [/Service]\n    [HttpServer]\n        {HttpPort} = \"" << FreePort()
            << "\"\n    [/HttpServer]\n    [Devices]\n        [Device0]\n"
               "            {DeviceName} = \""
            << name
            << "\"\n            {DeviceMAC} = \"02:00:00:00:0b:01\"\n"
               "        [/Device0]\n    [/Devices]\n[/Root]\n";

        m_pid = fork();
        if (m_pid == 0) {
            setenv("KORVELSYNC_PREFIX", (m_root + "/prefix").c_str(), 1);
            const std::string path = m_root + "/bin/korvelsyncd";
            execl(path.c_str(), path.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        for (int waited = 0; ReadFile(m_root + "/bin/KRZadivUzedSvc.log").find("UDP Thread is waiting") ==
                             std::string::npos;
             waited += 20) {
            if (waited > 10000)
                throw std::runtime_error("the service did not start");
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    ~Service()
    {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
        std::system(("rm -rf '" + m_root + "'").c_str());
    }

    // Peak resident set of the service in KiB.
    long PeakResidentKiB() const
    {
        std::istringstream status(ReadFile("/proc/" + std::to_string(m_pid) + "/status"));
        std::string line;
        while (std::getline(status, line))
            if (line.rfind("VmHWM:", 0) == 0)
                return std::stol(line.substr(6));
        return -1;
    }

    const std::string& Root() const { return m_root; }
    int Port() const { return m_port; }

private:
    std::string m_root;
    int m_port = 0;
    pid_t m_pid = -1;
};

class Connection {
public:
    explicit Connection(int port)
    {
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(port));
        if (connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
            throw std::runtime_error("connect failed");
    }
    ~Connection() { close(m_fd); }

    void Send(int command, const std::string& body)
    {
        std::vector<char> bytes(kMessageHeaderSize + body.size());
        WriteHeader(bytes.data(), static_cast<int>(body.size()), 1, command, ++m_requestId);
        std::copy(body.begin(), body.end(), bytes.begin() + kMessageHeaderSize);
        SendBytes(bytes.data(), bytes.size());
    }
    void SendBytes(const char* data, size_t size)
    {
        while (size > 0) {
            const ssize_t sent = send(m_fd, data, size, MSG_NOSIGNAL);
            if (sent <= 0)
                throw std::runtime_error("send failed");
            data += sent;
            size -= static_cast<size_t>(sent);
        }
    }
    // The status of the next reply (pings of the service skipped).
    int Reply()
    {
        for (;;) {
            char header[kMessageHeaderSize];
            Receive(header, sizeof(header));
            long long length = 0;
            int command = 0, requestId = 0;
            ReadHeader(header, length, command, requestId);
            std::string body(static_cast<size_t>(length), '\0');
            Receive(&body[0], body.size());
            if (command == ePing)
                continue;
            const size_t at = body.find("code=\"");
            return at == std::string::npos ? -1 : std::atoi(body.c_str() + at + 6);
        }
    }

private:
    void Receive(char* out, size_t size)
    {
        while (size > 0) {
            pollfd entry = {m_fd, POLLIN, 0};
            if (poll(&entry, 1, 120000) <= 0)
                throw std::runtime_error("no reply");
            const ssize_t got = recv(m_fd, out, size, 0);
            if (got <= 0)
                throw std::runtime_error("connection closed");
            out += got;
            size -= static_cast<size_t>(got);
        }
    }

    int m_fd = -1;
    int m_requestId = 0;
};

double WriteWithFsync(const std::string& path, const std::vector<char>& pattern)
{
    const Clock::time_point start = Clock::now();
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    for (size_t piece = 0; piece < kPieces; ++piece)
        for (size_t at = 0; at < pattern.size(); at += kWriteChunk)
            if (write(fd, pattern.data() + at, kWriteChunk) != static_cast<ssize_t>(kWriteChunk))
                throw std::runtime_error("write failed");
    if (fsync(fd) != 0 || close(fd) != 0)
        throw std::runtime_error("fsync failed");
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    unlink(path.c_str());
    return seconds;
}

double Upload(const Service& service, const std::vector<char>& pattern, const std::string& hash)
{
    Connection connection(service.Port());
    connection.Send(eHandShakeRequest, std::string(kHead) + "<Root><HandShakeRequest marker=\"" + kMarker +
                                           "\" syncthread=\"1\"/></Root>");
    if (connection.Reply() != 0)
        throw std::runtime_error("handshake refused");
    connection.Send(eAuthorise, std::string(kHead) +
                                    "<Root><Device name=\"Bench\" mac=\"02:00:00:00:0b:01\" priority=\"1\"/>"
                                    "<AuthData pin=\"0000\"/></Root>");
    if (connection.Reply() != 0)
        throw std::runtime_error("authorisation refused");

    const Clock::time_point start = Clock::now();
    for (size_t piece = 0; piece < kPieces; ++piece) {
        const std::string body = std::string(kHead) + "<Root><TransferInfo packetsize=\"" +
                                 std::to_string(pattern.size()) + "\" hash=\"" +
                                 (piece + 1 == kPieces ? hash : "0") +
                                 "\"/><File relativepath=\"bench.mp4\" lastmoddate=\"2024-03-01 10:20:30\" "
                                 "filetype=\"4\" lastreceivedbyte=\"" +
                                 std::to_string(piece * pattern.size()) + "\"/></Root>";
        connection.Send(eRecvMediaFile, body);
        connection.SendBytes(pattern.data(), pattern.size());
        if (connection.Reply() != 0)
            throw std::runtime_error("piece refused");
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

void BM_UploadAgainstFsyncWrite(benchmark::State& state)
{
    std::vector<char> pattern(kPattern);
    uint32_t seed = 2463534242u;
    for (char& byte : pattern) {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        byte = static_cast<char>(seed);
    }
    sha256_context context;
    sha256_starts(&context);
    for (size_t piece = 0; piece < kPieces; ++piece)
        for (size_t at = 0; at < pattern.size(); at += kWriteChunk)
            sha256_update(&context, reinterpret_cast<const uint8_t*>(pattern.data() + at), kWriteChunk);
    const std::string hash = HexDigest(context);
    const double megabytes = static_cast<double>(kPattern * kPieces) / (1 << 20);

    for (auto _ : state) {
        // Rounds alternate, so that both sides meet the same state of the disk; medians count.
        Service service;
        const std::string baselineFile = service.Root() + "/prefix/media/baseline.bin";
        const std::string stored = service.Root() + "/prefix/media/KORVELSyncStorage/Bench/Video/bench.mp4";
        // What the service holds before any upload: mostly the shared libraries it maps.
        const long idleKiB = service.PeakResidentKiB();
        std::vector<double> baselines, uploads;
        for (int round = 0; round < kRounds; ++round) {
            baselines.push_back(WriteWithFsync(baselineFile, pattern));
            uploads.push_back(Upload(service, pattern, hash));
            unlink(stored.c_str());
        }
        baselines.push_back(WriteWithFsync(baselineFile, pattern));
        const double baseline = Median(baselines);
        const double upload = Median(uploads);
        state.SetIterationTime(upload);
        state.counters["upload_MiBps"] = megabytes / upload;
        state.counters["fsync_write_MiBps"] = megabytes / baseline;
        state.counters["ratio"] = baseline / upload;
        state.counters["service_VmHWM_MiB"] = static_cast<double>(service.PeakResidentKiB()) / 1024;
        state.counters["service_VmHWM_idle_MiB"] = static_cast<double>(idleKiB) / 1024;
    }
    state.counters["sha_ni"] = sha256_select_engine(Sha256Engine::ShaNi) ? 1 : 0;
    sha256_select_engine(Sha256Engine::Auto);
}

} // namespace

BENCHMARK(BM_UploadAgainstFsyncWrite)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
