#include "common/ServiceProcess.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <netinet/in.h>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "common/PortReservation.h"
#include "common/PrivateDevices.h"
#include "media/thumbnails/ThumbnailMaker.h"
#include "media/thumbnails/ThumbnailWorkers.h"
#include "platform/Log.h"

namespace testing_support {

namespace {

void Run(const std::string& command)
{
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("command failed: " + command);
}

} // namespace

std::string ReadWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

int FreeLoopbackPort()
{
    // Drawn below the kernel's ephemeral range, so no outgoing connection takes it meanwhile.
    static std::mt19937 generator(std::random_device{}());
    // A port is handed out once per process, so that two calls never give one port.
    static std::set<int> given;
    std::uniform_int_distribution<int> range(20000, 31999);
    for (int attempt = 0; attempt < 50; ++attempt) {
        const int port = range(generator);
        if (!given.insert(port).second)
            continue;
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(port));
        const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
        close(fd);
        // Another test program may have drawn it and not started its service yet.
        if (bound && ReservePort(port))
            return port;
    }
    throw std::runtime_error("no free port");
}

ServiceProcess::ServiceProcess()
{
    char pattern[] = "/tmp/korvel-svc-XXXXXX";
    m_root = mkdtemp(pattern);
    m_prefix = m_root + "/prefix";
    m_binDir = m_root + "/bin";
    Run("mkdir -p '" + m_prefix + "/etc/korvelsync' '" + m_prefix + "/run' '" + m_prefix + "/media' '" + m_binDir + "'");
    Run("cp '" KORVEL_BIN_DIR "/korvelsyncd' '" KORVEL_BIN_DIR "/" + std::string(kThumbnailModuleFile) + "' '" +
        KORVEL_BIN_DIR "/" + kThumbnailWorkerFile + "' '" + m_binDir + "/'");
    Run("cp -r '" KORVEL_BIN_DIR "/www' '" + m_binDir + "/'");
}

ServiceProcess::~ServiceProcess()
{
    Kill();
    const int removed = std::system(("rm -rf '" + m_root + "'").c_str());
    (void)removed;
}

void ServiceProcess::WriteConfig(const std::string& content) const
{
    std::ofstream(ConfigDir() + "/config.cfg", std::ios::binary) << content;
}

void ServiceProcess::WriteBinFile(const std::string& name, const std::string& content) const
{
    std::ofstream(m_binDir + "/" + name, std::ios::binary) << content;
}

void ServiceProcess::Start(bool asGroupLeader)
{
    // The service may close any socket the test writes to: that write fails, and the test goes
    // on to report it rather than die of SIGPIPE.
    signal(SIGPIPE, SIG_IGN);
    const std::string binary = m_binDir + "/korvelsyncd";
    const pid_t test = getpid();
    m_pid = fork();
    if (m_pid == 0) {
        // A test that dies takes its service along, so that nothing outlives it holding ports
        // and the output ctest waits on.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != test)
            _exit(127);
        if (asGroupLeader)
            setpgid(0, 0);
        if (m_bPrivateDevices && !EnterPrivateDevices())
            _exit(126);
        setenv("KORVELSYNC_PREFIX", m_prefix.c_str(), 1);
        execl(binary.c_str(), binary.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
}

bool ServiceProcess::WaitForLog(const std::string& text, int timeoutMs) const
{
    for (int waited = 0; waited < timeoutMs; waited += 20) {
        if (ReadLog().find(text) != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

int ServiceProcess::WaitForExit(int timeoutMs)
{
    for (int waited = 0; waited < timeoutMs && m_pid > 0; waited += 20) {
        int status = 0;
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            return status;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
}

void ServiceProcess::Kill()
{
    if (m_pid > 0) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }
}

std::string ServiceProcess::ReadLog() const { return ReadWholeFile(LogFile()); }

off_t ServiceProcess::LogBytes() const
{
    off_t bytes = 0;
    for (const std::string& path : {LogFile(), LogFile() + ".1", LogFile() + CKRLog::pszMovedSuffix}) {
        struct stat st = {};
        if (stat(path.c_str(), &st) == 0)
            bytes += st.st_size;
    }
    return bytes;
}

} // namespace testing_support
