#include <malloc.h>

#include "platform/Functions.h"

namespace {
// Blocks from here up are mapped on their own and unmapped when freed.
const int kMappedBlockBytes = 4 * 1024 * 1024;
// A thread's heap gives back its free top once it is this large. Fixed, because the allocator
// otherwise raises it past the size of the largest block freed, and a listing's records then
// stay resident in the connection's heap until the connection ends.
const int kTrimBytes = 8 * 1024 * 1024;
} // namespace

void SetUpMemoryReturn()
{
    mallopt(M_MMAP_THRESHOLD, kMappedBlockBytes);
    mallopt(M_TRIM_THRESHOLD, kTrimBytes);
    // A sanitizer's allocator leaves mallopt without effect, and glibc's heap is then first set
    // up by whichever threads trim at once; trimming here sets it up on this thread.
    malloc_trim(0);
}

void ReturnFreedMemory() { malloc_trim(0); }
