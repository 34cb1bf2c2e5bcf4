#pragma once
#include <string>
#include <sys/types.h>

// The UUID of the file system on the block device numbered device, as libblkid reads it from
// the file system's own superblock: it stays whatever device number the drive comes back
// under. Empty where there is none (no block device, a file system without one) or it cannot
// be read (the device may not be opened). Waits on the disk.
std::string FileSystemUuid(dev_t device);
