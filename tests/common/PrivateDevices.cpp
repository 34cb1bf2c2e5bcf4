/*
 * Makes a folder into a shared mount point whose later mounts propagate, and gives a child process
 * a private /dev in a slave mount namespace that receives those mounts. Each step is a plain
 * system call that needs root.
 */
#include "common/PrivateDevices.h"

#include <cerrno>
#include <cstring>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace testing_support {

SharedMountPoint::SharedMountPoint(const std::string& folder) : m_folder(folder)
{
    // Binding the folder on itself makes it a mount point, whose propagation can then be changed.
    if (mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        m_why = "bind mount of " + folder + ": " + std::strerror(errno);
        return;
    }
    // A shared mount passes mounts made under it to its slave copies in other namespaces.
    m_bMade = mount(nullptr, folder.c_str(), nullptr, MS_SHARED, nullptr) == 0;
    if (!m_bMade) {
        m_why = "shared mount of " + folder + ": " + std::strerror(errno);
        // The bind mount is undone, so a failed object leaves nothing behind and the destructor
        // unmounts nothing.
        umount2(folder.c_str(), MNT_DETACH);
    }
}

SharedMountPoint::~SharedMountPoint()
{
    if (m_bMade)
        umount2(m_folder.c_str(), MNT_DETACH);
}

namespace {

struct Node {
    const char* path;
    unsigned int major;
    unsigned int minor;
};

const Node kNodes[] = {{"/dev/null", 1, 3},    {"/dev/zero", 1, 5}, {"/dev/full", 1, 7},
                       {"/dev/random", 1, 8}, {"/dev/urandom", 1, 9}, {"/dev/tty", 5, 0}};

} // namespace

bool EnterPrivateDevices()
{
    // MS_SLAVE applied recursively lets the parent's mounts reach this namespace while none made
    // here go back.
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_SLAVE, nullptr) != 0 ||
        mount("tmpfs", "/dev", "tmpfs", MS_NOSUID | MS_NOEXEC, "mode=755") != 0)
        return false;
    for (const Node& node : kNodes)
        if (mknod(node.path, S_IFCHR, makedev(node.major, node.minor)) != 0 || chmod(node.path, 0666) != 0)
            return false;
    // pts gets a new devpts instance with a ptmx of its own, and shm a sticky, world-writable
    // tmpfs.
    return mkdir("/dev/pts", 0755) == 0 && mkdir("/dev/shm", 0755) == 0 &&
           mount("devpts", "/dev/pts", "devpts", MS_NOSUID | MS_NOEXEC, "newinstance,ptmxmode=0666,mode=620") == 0 &&
           mount("tmpfs", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") == 0;
}

} // namespace testing_support
