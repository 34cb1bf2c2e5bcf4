/*
 * Builds a library meant to take seconds to move: a 256 MiB file sized with ftruncate and 2000
 * tiny photos, all under main/Phone.
 */
#include "support/SlowLibrary.h"

#include <fcntl.h>
#include <fstream>
#include <unistd.h>

#include <boost/filesystem/operations.hpp>

namespace server_testing {

bool MakeSlowLibrary(const std::string& main)
{
    boost::system::error_code ec;
    boost::filesystem::create_directories(main + "/Phone/Photo", ec);
    const int fd = open((main + "/Phone/Video.bin").c_str(), O_CREAT | O_WRONLY, 0644);
    if (fd < 0)
        return false;
    // 256LL << 20 is 268435456 bytes. The photos, each holding its index as text, are written only
    // when sizing worked.
    const bool sized = ftruncate(fd, 256LL << 20) == 0;
    close(fd);
    for (int i = 0; sized && i < 2000; ++i)
        std::ofstream(main + "/Phone/Photo/p" + std::to_string(i) + ".jpg") << i;
    return sized;
}

} // namespace server_testing
