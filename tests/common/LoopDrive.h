#pragma once
#include <string>
#include <vector>

namespace testing_support {

// A file system (XFS or ext4) in an image file that stands in for a drive: each mount goes
// through a loop device of its own, as a drive that comes back under another device number does.
// Like BindMount it mounts in a mount namespace of the calling thread's own (the processes it
// starts afterwards share it). Loop devices are the machine's: each is set to detach itself once
// nothing uses it, and the destructor unmounts and detaches. Needs root, loop devices, the file
// system in the kernel and its mkfs; Ready() says whether all are there and Why() why not.
class LoopDrive {
public:
    // fileSystem: "xfs" or "ext4".
    explicit LoopDrive(const std::string& image, const std::string& fileSystem = "xfs");
    ~LoopDrive();
    LoopDrive(const LoopDrive&) = delete;
    LoopDrive& operator=(const LoopDrive&) = delete;

    bool Ready() const { return m_bReady; }
    const std::string& Why() const { return m_why; }

    // Mounts the file system at the folder at through a free loop device that none of its
    // earlier mounts used; false, with Why(), when it cannot.
    bool MountThroughNewDevice(const std::string& at);
    // Unmounts it where it is mounted; false, with Why(), when it cannot.
    bool Unmount();
    // Another drive in its place: a new file system made on the loop device of the last mount,
    // which is not mounted, so that the next MountThroughSameDevice shows it under the same device
    // number. False, with Why(), when it cannot.
    bool BecomeAnotherDrive();
    // Mounts it at the folder at through the loop device of the last mount; false, with Why(),
    // when it cannot.
    bool MountThroughSameDevice(const std::string& at);
    // The loop device of the last mount, or empty.
    const std::string& Device() const { return m_device; }

private:
    bool Attach();
    bool Mount(const std::string& at);

    std::string m_image;
    std::string m_fileSystem;
    bool m_bReady = false;
    std::string m_why;
    // Kept open until the end, so that no device detaches while the drive is between mounts.
    std::vector<int> m_devices;
    std::string m_device;
    std::string m_mountedAt;
};

} // namespace testing_support
