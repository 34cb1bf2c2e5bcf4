/*
 * Builds a file system in an image file, then mounts it through loop devices bound to that image,
 * in a mount namespace of the calling thread's own. The constructor checks root and
 * /dev/loop-control, sizes the image, runs mkfs on it and unshares the namespace. Later calls bind
 * a device, mount, unmount, and remake the file system on that same device. Each failing step sets
 * m_why. Every bound device's descriptor is kept in m_devices until the destructor.
 */
#include "common/LoopDrive.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/loop.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/ChildProcess.h"

namespace testing_support {

namespace {

const off_t kImageBytes = 320LL << 20; // above the least size mkfs.xfs takes
const int kMkfsLimitMs = 60000;
// Another program may take the free device between asking for it and binding it.
const int kAttachTries = 50;

// mkfs of the file system on target (an image or a device), quietly, over whatever it holds; its
// exit status, or -1.
int MakeFileSystem(const std::string& fileSystem, const std::string& target)
{
    const std::string program = "mkfs." + fileSystem;
    // mkfs.xfs takes -f to overwrite an existing file system, the others -F.
    const char* force = fileSystem == "xfs" ? "-f" : "-F";
    const pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        // Output and errors go to /dev/null so that mkfs stays quiet in the test log.
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        execlp(program.c_str(), program.c_str(), "-q", force, target.c_str(), static_cast<char*>(nullptr));
        // Reached only when exec fails, for example when the program is not on PATH; MkfsFailure
        // reads 127 as "not installed".
        _exit(127);
    }
    // A timeout or a death by signal gives -1, which the callers treat as failure like any nonzero
    // status.
    const int status = WaitForChild(pid, kMkfsLimitMs);
    return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string MkfsFailure(const std::string& fileSystem, int made)
{
    const std::string program = "mkfs." + fileSystem;
    return made == 127 ? program + " is not installed" : program + " failed: " + std::to_string(made);
}

} // namespace

LoopDrive::LoopDrive(const std::string& image, const std::string& fileSystem)
    : m_image(image), m_fileSystem(fileSystem)
{
    if (geteuid() != 0) {
        m_why = "loop devices and mounts need root";
        return;
    }
    if (access("/dev/loop-control", R_OK | W_OK) != 0) {
        m_why = std::string("no loop devices: /dev/loop-control: ") + std::strerror(errno);
        return;
    }
    // Truncated, then extended by ftruncate to kImageBytes, so each run starts from an image of
    // the same size; errno still holds the failing call's error for m_why.
    const int file = open(image.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const bool sized = file >= 0 && ftruncate(file, kImageBytes) == 0;
    if (file >= 0)
        close(file);
    if (!sized) {
        m_why = "the image " + image + " can't be made: " + std::strerror(errno);
        return;
    }
    const int made = MakeFileSystem(fileSystem, image);
    if (made != 0) {
        m_why = MkfsFailure(fileSystem, made);
        return;
    }
    // Making every mount under / recursively private keeps the later mounts out of the namespace
    // this one was copied from.
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        m_why = std::string("no mount namespace of its own: ") + std::strerror(errno);
        return;
    }
    m_bReady = true;
}

LoopDrive::~LoopDrive()
{
    // Lazily, in case a process still holds a file there; the devices detach once it is gone.
    if (!m_mountedAt.empty())
        umount2(m_mountedAt.c_str(), MNT_DETACH);
    // LOOP_CLR_FD unbinds each device this drive bound; with autoclear set, a device still in use
    // detaches once its last user lets go.
    for (int fd : m_devices) {
        ioctl(fd, LOOP_CLR_FD);
        close(fd);
    }
}

bool LoopDrive::Attach()
{
    const int control = open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    if (control < 0) {
        m_why = std::string("/dev/loop-control: ") + std::strerror(errno);
        return false;
    }
    // A failure here skips the loop and is reported after it.
    const int backing = open(m_image.c_str(), O_RDWR | O_CLOEXEC);
    loop_config config;
    std::memset(&config, 0, sizeof(config));
    config.fd = static_cast<unsigned int>(backing);
    // Autoclear lets the device detach itself once nothing holds it open or mounted.
    config.info.lo_flags = LO_FLAGS_AUTOCLEAR;
    bool attached = false;
    for (int i = 0; backing >= 0 && i < kAttachTries && !attached; ++i) {
        // The devices this drive holds are bound, so a free one is always another.
        const int number = ioctl(control, LOOP_CTL_GET_FREE);
        if (number < 0) {
            m_why = std::string("no free loop device: ") + std::strerror(errno);
            break;
        }
        const std::string device = "/dev/loop" + std::to_string(number);
        const int fd = open(device.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) {
            m_why = device + ": " + std::strerror(errno);
            // Tries again with the next free device until kAttachTries is used up.
            continue;
        }
        // LOOP_CONFIGURE binds the image and sets the flags in one call; it fails when another
        // program bound the device first, and the loop asks for another free one.
        if (ioctl(fd, LOOP_CONFIGURE, &config) == 0) {
            // The descriptor is kept so that the device stays bound between mounts.
            m_devices.push_back(fd);
            m_device = device;
            attached = true;
        } else {
            m_why = device + " can't be bound: " + std::strerror(errno);
            close(fd);
        }
    }
    if (backing < 0)
        m_why = m_image + ": " + std::strerror(errno);
    else
        close(backing);
    // The bound device holds its own reference to the image, so the descriptors opened here can be
    // closed.
    close(control);
    return attached;
}

bool LoopDrive::Mount(const std::string& at)
{
    if (mount(m_device.c_str(), at.c_str(), m_fileSystem.c_str(), 0, nullptr) != 0) {
        // ENODEV means the kernel has no driver for this file system type.
        m_why = errno == ENODEV ? "the kernel has no " + m_fileSystem
                                : "mount of " + m_device + ": " + std::strerror(errno);
        return false;
    }
    m_mountedAt = at;
    return true;
}

bool LoopDrive::MountThroughNewDevice(const std::string& at)
{
    // Short-circuit order: no device is bound when the drive is not ready or already mounted, and
    // no mount is tried without a device.
    return m_bReady && m_mountedAt.empty() && Attach() && Mount(at);
}

bool LoopDrive::MountThroughSameDevice(const std::string& at)
{
    // Needs a device from an earlier Attach that is not mounted now.
    if (!m_bReady || !m_mountedAt.empty() || m_device.empty()) {
        m_why = "no loop device of an earlier mount to mount through";
        return false;
    }
    return Mount(at);
}

bool LoopDrive::BecomeAnotherDrive()
{
    if (!m_bReady || !m_mountedAt.empty() || m_device.empty()) {
        m_why = "no unmounted loop device of an earlier mount to make a file system on";
        return false;
    }
    // mkfs runs on the loop device itself, so the image's contents are replaced while the device
    // number stays the same.
    const int made = MakeFileSystem(m_fileSystem, m_device);
    if (made != 0)
        m_why = MkfsFailure(m_fileSystem, made) + " on " + m_device;
    return made == 0;
}

bool LoopDrive::Unmount()
{
    if (m_mountedAt.empty())
        return true;
    // Without MNT_DETACH this fails while the file system is busy; m_mountedAt is then kept, so
    // the destructor still unmounts it lazily.
    if (umount2(m_mountedAt.c_str(), 0) != 0) {
        m_why = "umount of " + m_mountedAt + ": " + std::strerror(errno);
        return false;
    }
    m_mountedAt.clear();
    return true;
}

} // namespace testing_support
