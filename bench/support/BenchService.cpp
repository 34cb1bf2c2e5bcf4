/*
 * Helpers that run the sync service as a child process in a temporary folder and talk to it over
 * loopback TCP for the benchmarks. Service writes a settings file naming the main folder, ports
 * and devices, copies the binaries, forks the service and waits until its log shows the UDP thread
 * waiting; its destructor kills the process and removes the folder. Connection frames each message
 * with the protocol header, opens with a handshake and, except for a controller, an authorisation,
 * and reads replies while skipping pings. Memory figures come from the service's /proc entries,
 * and ResetPeak makes the next VmHWM cover only what follows.
 */
#include "support/BenchService.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "platform/Functions.h"
#include "platform/sha256.h"
#include "protocol/MessageHeader.h"
#include "protocol/SerializeFuncs.h"

namespace bench_support {

namespace {

// Sent as the marker of every handshake in Connection::Open.
const char kMarker[] = "{6F1C2B9E-4A7D-4E21-9C3B-8D5A2F0E7B14}";

// A wide text as the settings file stores it: 4 bytes per character.
std::string WideValue(const std::string& ascii)
{
    // For example, "Bench0" becomes 24 bytes, each character followed by three zero bytes.
    std::string value;
    for (char c : ascii)
        value += std::string(1, c) + std::string(3, '\0');
    return value;
}

// The "field: N kB" line of a /proc file, in KiB; -1 when it is not there.
long FieldKiB(const std::string& path, const std::string& field)
{
    // An unreadable file reads as empty and gives -1. std::stol skips the blanks after the colon
    // and stops at " kB", so "VmRSS:    123456 kB" gives 123456.
    std::istringstream lines(ReadFile(path));
    std::string line;
    // The colon in the prefix keeps "Rss" from matching a line such as "RssAnon:".
    while (std::getline(lines, line))
        if (line.rfind(field + ":", 0) == 0)
            return std::stol(line.substr(field.size() + 1));
    return -1;
}

} // namespace

void Run(const std::string& command)
{
    // Any nonzero status from the shell throws, including a failed step anywhere in an && chain.
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("command failed: " + command);
}

std::string ReadFile(const std::string& path)
{
    // A missing file gives an empty string. The start-up wait and the "complete" marks in
    // store_bench rely on that.
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteFile(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

sockaddr_in LoopbackAddress(int port)
{
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    return address;
}

// Port 0 lets the kernel pick an unused port, which is read back and released. It is free only at
// that moment, so the constructor later checks the log for an alternative port.
int FreePort()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = LoopbackAddress(0);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    socklen_t length = sizeof(address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

double Median(std::vector<double> values)
{
    // The vector is taken by value, so sorting leaves the caller's samples in order. For example,
    // {3,1,2} gives 2 and {4,1,3,2} gives (2+3)/2 = 2.5.
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

std::string HexDigest(sha256_context& context)
{
    uint8_t digest[32];
    // sha256_finish ends the context; the 32 bytes become 64 lowercase hex digits, high nibble
    // first.
    sha256_finish(&context, digest);
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (uint8_t byte : digest) {
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

std::string Sha256Hex(const char* data, size_t size)
{
    sha256_context context;
    sha256_starts(&context);
    // The data goes in slices of 1 MiB, because the update takes a 32-bit length. For example, 2.5
    // MiB is fed as 1, 1 and 0.5 MiB.
    for (size_t at = 0; at < size; at += 1 << 20) {
        const size_t part = std::min<size_t>(1 << 20, size - at);
        sha256_update(&context, reinterpret_cast<const uint8_t*>(data + at), static_cast<uint32_t>(part));
    }
    return HexDigest(context);
}

std::string BenchMac(int i)
{
    char text[32];
    // The mask keeps two hex digits: device 0 gives 02:00:00:00:0b:00, and 256 would repeat device
    // 0's address.
    snprintf(text, sizeof(text), "02:00:00:00:0b:%02x", i & 0xFF);
    return text;
}

std::string BenchName(int i) { return "Bench" + std::to_string(i); }

Service::Service(int devices, const std::string& mainFolder)
{
    char pattern[] = "/tmp/korvel-bench-XXXXXX";
    if (!mkdtemp(pattern))
        throw std::runtime_error("mkdtemp failed");
    m_root = pattern;
    // With no main folder given, the service's media folder inside the temporary root is used, and
    // it is created below either way.
    m_mainFolder = mainFolder.empty() ? m_root + "/prefix/media/KORVELSyncStorage" : mainFolder;
    const std::string binary = GetExecutablePath();
    // The bin folder beside the benchmark's own: build/bench/store_bench gives build/bench/../bin.
    const std::string binDir = binary.substr(0, binary.rfind('/')) + "/../bin";
    Run("mkdir -p '" + ConfigDir() + "' '" + m_root + "/prefix/run' '" + m_root +
        "/prefix/media/KORVELSyncStorage' '" + m_root + "/bin'");
    Run("cp -r '" + binDir + "/.' '" + m_root + "/bin/'");
    // A copied log could hold a stale "UDP Thread is waiting" line and end the start-up wait
    // early.
    Run("rm -f '" + m_root + "/bin/KRZadivUzedSvc.log'");
    m_port = FreePort();
    std::ostringstream config;
    config << "[Root]\n    [Media]\n        {MainFolder} = \"" << WideValue(m_mainFolder) << "\"\n    [/Media]\n"
           << "    [Service]\n        {Port} = \"" << m_port << "\"\n    [/Service]\n    [HttpServer]\n"
           << "        {HttpPort} = \"" << FreePort() << "\"\n    [/HttpServer]\n    [Devices]\n";
    for (int i = 0; i < devices; ++i)
        config << "        [Device" << i << "]\n            {DeviceName} = \"" << WideValue(BenchName(i))
               << "\"\n            {DeviceMAC} = \"" << BenchMac(i)
               << "\"\n            {DisplWidth} = \"1080\"\n            {DisplHeight} = \"1920\"\n        [/Device" << i
               << "]\n";
    config << "    [/Devices]\n[/Root]\n";
    WriteFile(ConfigDir() + "/config.cfg", config.str());

    // The child sets the prefix and runs the service; if exec fails, _exit(127) ends it without
    // running the parent's destructors.
    m_pid = fork();
    if (m_pid == 0) {
        setenv("KORVELSYNC_PREFIX", (m_root + "/prefix").c_str(), 1);
        const std::string path = m_root + "/bin/korvelsyncd";
        execl(path.c_str(), path.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    // The log is polled every 20 ms, and the wait gives up after about 20 seconds.
    for (int waited = 0;
         ReadFile(m_root + "/bin/KRZadivUzedSvc.log").find("UDP Thread is waiting") == std::string::npos;
         waited += 20) {
        if (waited > 20000)
            throw std::runtime_error("the service did not start");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Another program may have taken the free port meanwhile; the service then says where it is.
    const std::string log = ReadFile(m_root + "/bin/KRZadivUzedSvc.log");
    const std::string moved = "Binded to alternative port: ";
    const size_t at = log.find(moved);
    if (at != std::string::npos)
        m_port = std::atoi(log.c_str() + at + moved.size());
}

Service::~Service()
{
    // waitpid reaps the killed process before the root, with its log and settings, is removed.
    kill(m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
    const int removed = std::system(("rm -rf '" + m_root + "'").c_str());
    (void)removed;
}

long Service::StatusKiB(const std::string& field) const
{
    // VmRSS is the current resident set and VmHWM its peak, both in kB.
    return FieldKiB("/proc/" + std::to_string(m_pid) + "/status", field);
}

long Service::RollupKiB(const std::string& field) const { return RollupKiBOf(m_pid, field); }

long RollupKiBOf(pid_t pid, const std::string& field)
{
    return FieldKiB("/proc/" + std::to_string(pid) + "/smaps_rollup", field);
}

std::vector<pid_t> Service::Children() const
{
    // Each thread lists the children it started.
    std::vector<pid_t> children;
    const std::string tasks = "/proc/" + std::to_string(m_pid) + "/task";
    DIR* folder = opendir(tasks.c_str());
    if (!folder)
        return children;
    // The "." and ".." entries name no task, so their children files read as empty and add
    // nothing.
    while (const dirent* entry = readdir(folder)) {
        std::istringstream pids(ReadFile(tasks + "/" + entry->d_name + "/children"));
        for (pid_t pid; pids >> pid;)
            children.push_back(pid);
    }
    closedir(folder);
    return children;
}

std::string Service::DeviceFolder(int i) const
{
    return m_mainFolder + "/" + BenchName(i);
}

void Service::ResetPeak() const
{
    // Writing 5 to clear_refs resets the peak resident set to the current one. Measure and Push
    // call this just before the request they time.
    WriteFile("/proc/" + std::to_string(m_pid) + "/clear_refs", "5");
}

Connection::Connection(int port)
{
    m_fd = socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    // Disabling Nagle sends each small request at once, so a reply time includes no delay from
    // batching.
    setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    const sockaddr_in address = LoopbackAddress(port);
    if (connect(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
        throw std::runtime_error("connect failed");
}

Connection::~Connection() { close(m_fd); }

void Connection::Open(int type, int device, int priority)
{
    if (Request(eHandShakeRequest, std::string(kXmlHead) + "<Root><HandShakeRequest marker=\"" + kMarker +
                                       "\" syncthread=\"" + std::to_string(type) + "\"/></Root>")
            .code != 0)
        throw std::runtime_error("handshake refused");
    // A controller is not authorised.
    if (type == 2)
        return;
    // The priority goes in the authorisation. In store_bench, priority 0 gives device-wins
    // balancing and 1 gives computer-wins.
    if (Request(eAuthorise, std::string(kXmlHead) + "<Root><Device name=\"" + BenchName(device) + "\" mac=\"" +
                                BenchMac(device) + "\" priority=\"" + std::to_string(priority) +
                                "\"/><AuthData pin=\"0000\"/></Root>")
            .code != 0)
        throw std::runtime_error("authorisation refused");
}

void Connection::Send(int command, const std::string& body)
{
    std::vector<char> bytes(kMessageHeaderSize + body.size());
    // Every message gets a new request id from the counter.
    WriteHeader(bytes.data(), static_cast<int>(body.size()), 1, command, ++m_requestId);
    std::copy(body.begin(), body.end(), bytes.begin() + kMessageHeaderSize);
    SendBytes(bytes.data(), bytes.size());
}

void SendAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        // MSG_NOSIGNAL makes a closed peer an error rather than a SIGPIPE; the loop resends after
        // partial sends.
        const ssize_t sent = send(fd, data, size, MSG_NOSIGNAL);
        if (sent <= 0)
            throw std::runtime_error("send failed");
        data += sent;
        size -= static_cast<size_t>(sent);
    }
}

void ReceiveAll(int fd, char* out, size_t size)
{
    while (size > 0) {
        pollfd entry = {fd, POLLIN, 0};
        // Each chunk is waited for at most 300 seconds, so a slow reply on a large store still
        // arrives.
        if (poll(&entry, 1, 300000) <= 0)
            throw std::runtime_error("no reply");
        const ssize_t got = recv(fd, out, size, 0);
        if (got <= 0)
            throw std::runtime_error("connection closed");
        out += got;
        size -= static_cast<size_t>(got);
    }
}

void Connection::SendBytes(const char* data, size_t size) { SendAll(m_fd, data, size); }

Reply Connection::Next()
{
    for (;;) {
        char header[kMessageHeaderSize];
        Receive(header, sizeof(header));
        long long length = 0;
        Reply reply;
        int requestId = 0;
        // The header gives the body's length and command, and exactly that many bytes are read as
        // the body.
        ReadHeader(header, length, reply.command, requestId);
        reply.body.assign(static_cast<size_t>(length), '\0');
        Receive(&reply.body[0], reply.body.size());
        // Pings are dropped, so callers see the next real message.
        if (reply.command == ePing)
            continue;
        const size_t at = reply.body.find("code=\"");
        // Only the first code="..." counts; a body without one gives -1, which Measure treats as a
        // refusal.
        reply.code = at == std::string::npos ? -1 : std::atoi(reply.body.c_str() + at + 6);
        return reply;
    }
}

void Connection::ReadRaw(std::string& out, size_t size)
{
    // Reads bytes with no header, such as the file that follows a 2013 header in Push.
    out.resize(size);
    Receive(&out[0], size);
}

Reply Connection::Request(int command, const std::string& body)
{
    // The next message that is not a ping is taken as the reply.
    Send(command, body);
    return Next();
}

void Connection::Receive(char* out, size_t size) { ReceiveAll(m_fd, out, size); }

std::string UploadBody(const std::string& path, int type, size_t size, const std::string& hash)
{
    // packetsize must equal the byte count sent next with SendBytes, as EndOfSync does; the date
    // is always the same.
    return std::string(kXmlHead) + "<Root><TransferInfo packetsize=\"" + std::to_string(size) + "\" hash=\"" + hash +
           "\"/><File relativepath=\"" + path + "\" lastmoddate=\"2024-03-01 10:20:30\" filetype=\"" +
           std::to_string(type) + "\" lastreceivedbyte=\"0\"/></Root>";
}

} // namespace bench_support
