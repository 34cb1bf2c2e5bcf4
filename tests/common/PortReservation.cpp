#include "common/PortReservation.h"

#include <fcntl.h>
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

} // namespace

bool ReservePort(int port) { return SetLock(port, F_WRLCK); }

} // namespace testing_support
