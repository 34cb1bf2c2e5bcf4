#pragma once
#include <string>
#include <sys/mman.h>
#include <unistd.h>

#include "media/thumbnails/JpegMarkers.h"

namespace media_test {

// WalkJpeg over bytes held in a memory file; eRefused when none can be made.
inline JpegWalk WalkBytes(const std::string& bytes, int most, JpegLayout& layout)
{
    const int fd = memfd_create("jpeg", MFD_CLOEXEC);
    if (fd < 0)
        return JpegWalk::eRefused;
    const bool written = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    const JpegWalk walk = written ? WalkJpeg(fd, most, layout) : JpegWalk::eRefused;
    close(fd);
    return walk;
}

} // namespace media_test
