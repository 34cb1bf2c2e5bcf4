#pragma once
#include <cstdint>

#include <boost/filesystem/path.hpp>

// The space an unprivileged user may still fill on the file system of a path; tests put a
// fake in its place.
class IFreeSpace {
public:
    virtual ~IFreeSpace() = default;
    // False, with the cause logged, when the file system cannot be asked.
    virtual bool Available(const boost::filesystem::path& p, std::uint64_t& bytes) = 0;
};
