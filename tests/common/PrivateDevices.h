#pragma once
#include <string>

namespace testing_support {

// A folder whose mounts, made later in the calling thread's mount namespace, reach the processes
// started with EnterPrivateDevices, as the mounts of the machine reach a service that systemd
// confines: a bind mount of the folder on itself, made shared. Needs the mount namespace of the
// thread's own (BindMount, LoopDrive) and root; Made() says whether it was made and Why() why
// not. The destructor unmounts it.
class SharedMountPoint {
public:
    explicit SharedMountPoint(const std::string& folder);
    ~SharedMountPoint();
    SharedMountPoint(const SharedMountPoint&) = delete;
    SharedMountPoint& operator=(const SharedMountPoint&) = delete;

    bool Made() const { return m_bMade; }
    const std::string& Why() const { return m_why; }

private:
    std::string m_folder;
    bool m_bMade = false;
    std::string m_why;
};

// For a child between fork and exec: the /dev that the unit's PrivateDevices=yes gives the
// service. A mount namespace of its own, a slave of its parent's, so that it receives the mounts
// made at a SharedMountPoint and makes none there; on /dev a tmpfs holding only null, zero, full,
// random, urandom, tty, a devpts of its own at pts and a tmpfs at shm. Only system calls; false
// when a step fails.
bool EnterPrivateDevices();

} // namespace testing_support
