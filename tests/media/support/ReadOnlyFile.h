#pragma once
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace media_test {

// A file open for reading, closed with the object; Fd() is -1 when it cannot be opened.
class ReadOnlyFile {
public:
    explicit ReadOnlyFile(const std::string& path) : m_fd(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~ReadOnlyFile()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

    int Fd() const { return m_fd; }

private:
    int m_fd;
};

} // namespace media_test
