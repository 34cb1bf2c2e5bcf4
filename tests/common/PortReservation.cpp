#include "common/PortReservation.h"

#include <chrono>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace testing_support {

namespace {

const char kLockFile[] = "/tmp/korvel-test-ports.lock";

// The one descriptor of the lock file, kept open for the program's life; -1 without the file.
// Its locks belong to its open file description, so no other descriptor's close drops them.
int LockFile()
{
    static const int fd = open(kLockFile, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    return fd;
}

bool SetLock(int port, short type)
{
    if (LockFile() < 0)
        return true;
    struct flock lock = {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = port;
    lock.l_len = 1;
    return fcntl(LockFile(), F_OFD_SETLK, &lock) == 0;
}

bool LockAll(const std::vector<int>& ports)
{
    for (size_t i = 0; i < ports.size(); ++i) {
        if (!SetLock(ports[i], F_WRLCK)) {
            for (size_t j = 0; j < i; ++j)
                SetLock(ports[j], F_UNLCK);
            return false;
        }
    }
    return true;
}

} // namespace

bool ReservePort(int port) { return SetLock(port, F_WRLCK); }

HeldPorts::HeldPorts(const std::vector<int>& ports, int timeoutMs) : m_ports(ports)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!(m_held = LockAll(m_ports)) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

HeldPorts::~HeldPorts()
{
    if (m_held)
        for (int port : m_ports)
            SetLock(port, F_UNLCK);
}

} // namespace testing_support
