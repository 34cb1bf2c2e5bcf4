#include "media/store/FileSystemUuid.h"

#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <blkid/blkid.h>

namespace {

std::string ProbeUuid(dev_t device)
{
    // Major 0 numbers file systems of no block device (tmpfs, overlay, NFS, btrfs subvolumes),
    // for which libblkid would search all of /dev in vain.
    if (major(device) == 0)
        return std::string();
    char* name = blkid_devno_to_devname(device);
    if (name == nullptr)
        return std::string();
    blkid_probe probe = blkid_new_probe_from_filename(name);
    std::free(name);
    if (probe == nullptr)
        return std::string();
    std::string uuid;
    const char* value = nullptr;
    if (blkid_probe_enable_superblocks(probe, 1) == 0 &&
        blkid_probe_set_superblocks_flags(probe, BLKID_SUBLKS_UUID) == 0 && blkid_do_safeprobe(probe) == 0 &&
        blkid_probe_lookup_value(probe, "UUID", &value, nullptr) == 0 && value != nullptr)
        uuid = value;
    blkid_free_probe(probe);
    return uuid;
}

// Kernels from 6.8 on number mounts without ever using a number again.
#ifndef STATX_MNT_ID_UNIQUE
#define STATX_MNT_ID_UNIQUE 0x00004000U
#endif

// The id of the mount that holds folder, never reused where the kernel can say so; 0 where it
// gives none.
unsigned long long MountId(const char* folder)
{
    struct statx status;
    if (statx(AT_FDCWD, folder, 0, STATX_MNT_ID_UNIQUE | STATX_MNT_ID, &status) != 0 ||
        (status.stx_mask & (STATX_MNT_ID_UNIQUE | STATX_MNT_ID)) == 0)
        return 0;
    return status.stx_mnt_id;
}

} // namespace

std::string FileSystemUuid(const char* folder, dev_t device)
{
    static std::mutex mutex;
    static unsigned long long lastMount = 0;
    static dev_t lastDevice = 0;
    static std::string lastUuid;
    const unsigned long long mount = MountId(folder);
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (mount != 0 && mount == lastMount && device == lastDevice)
            return lastUuid;
    }
    std::string uuid = ProbeUuid(device);
    std::lock_guard<std::mutex> lock(mutex);
    lastMount = mount;
    lastDevice = device;
    lastUuid = uuid;
    return uuid;
}
