#pragma once
#include <string>
#include <sys/types.h>

// The UUID of the file system that holds folder, on the block device numbered device, as
// libblkid reads it from the file system's own superblock: it stays whatever device number the
// drive comes back under. Empty where there is none (no block device, a file system without one)
// or it cannot be read (the device may not be opened). Read from the disk once a mount: the
// answer for the mount last asked about is kept. Thread-safe.
std::string FileSystemUuid(const char* folder, dev_t device);
