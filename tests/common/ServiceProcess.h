#pragma once
#include <string>
#include <sys/types.h>
#include <vector>

namespace testing_support {

// A free TCP port on 127.0.0.1 below the ephemeral range, away from 33600-33602, never the same
// one twice in a process, and held against every other test program on the machine until this
// one ends (PortReservation.h).
int FreeLoopbackPort();

// A private copy of korvelsyncd with www/, the thumbnail worker and its module beside it, started
// under its own KORVELSYNC_PREFIX.
class ServiceProcess {
public:
    ServiceProcess();
    ~ServiceProcess();

    const std::string& Prefix() const { return m_prefix; }
    const std::string& BinDir() const { return m_binDir; }
    std::string ConfigDir() const { return m_prefix + "/etc/korvelsync"; }
    std::string PidFile() const { return m_prefix + "/run/korvelsync.pid"; }
    std::string LogFile() const { return m_binDir + "/KRZadivUzedSvc.log"; }
    void WriteConfig(const std::string& content) const;
    void WriteBinFile(const std::string& name, const std::string& content) const;

    // Starts the process; when asGroupLeader it first becomes a process-group leader.
    void Start(bool asGroupLeader = false);
    // The next starts give the process the /dev of the unit's PrivateDevices=yes
    // (EnterPrivateDevices); one that cannot have it ends with status 126.
    void UsePrivateDevices() { m_bPrivateDevices = true; }
    // Waits until the log holds the text; false after the time limit.
    bool WaitForLog(const std::string& text, int timeoutMs = 10000) const;
    // Waits for the process to exit; its status, or -1 when it still runs after the limit.
    int WaitForExit(int timeoutMs = 10000);
    void Kill();
    pid_t Pid() const { return m_pid; }
    std::string ReadLog() const;
    // The bytes of the log and of the copies a log at its bound may have been moved to.
    off_t LogBytes() const;

private:
    std::string m_root;
    std::string m_prefix;
    std::string m_binDir;
    pid_t m_pid = -1;
    bool m_bPrivateDevices = false;
};

std::string ReadWholeFile(const std::string& path);

} // namespace testing_support
