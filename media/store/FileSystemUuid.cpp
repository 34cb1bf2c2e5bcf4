#include "media/store/FileSystemUuid.h"

#include <cstdlib>
#include <sys/sysmacros.h>

#include <blkid/blkid.h>

std::string FileSystemUuid(dev_t device)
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
