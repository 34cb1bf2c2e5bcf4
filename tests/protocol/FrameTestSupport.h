#pragma once
// Helpers for the frame and connection tests: socket pairs, framed messages and the log.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/Log.h"
#include "protocol/SerializeFuncs.h"

namespace frametest {

struct SocketPair {
    int local = -1;
    int peer = -1;
    SocketPair()
    {
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0) {
            local = fds[0];
            peer = fds[1];
        }
    }
    ~SocketPair()
    {
        if (local >= 0)
            close(local);
        if (peer >= 0)
            close(peer);
    }
    void ClosePeer()
    {
        close(peer);
        peer = -1;
    }
};

inline std::vector<char> Frame(int command, int requestId, const std::string& body, int randomValue = 0)
{
    std::vector<char> bytes(16);
    WriteHeader(bytes.data(), static_cast<int>(body.size()), randomValue, command, requestId);
    bytes.insert(bytes.end(), body.begin(), body.end());
    return bytes;
}

inline void WriteAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
        ASSERT_GT(n, 0);
        data += n;
        size -= static_cast<size_t>(n);
    }
}

inline void WriteAll(int fd, const std::vector<char>& bytes) { WriteAll(fd, bytes.data(), bytes.size()); }

// Writes bytes to a socket on a thread of its own, for a reader on the test's thread. Join
// waits for the writes once the reader has taken them all; otherwise (and on destruction) it
// first shuts the socket down, so that a write blocked on a reader that gave up fails instead
// of holding the join for ever.
class BackgroundWriter {
public:
    BackgroundWriter(int fd, std::vector<char> bytes)
        : m_fd(fd), m_bytes(std::move(bytes)), m_thread([this] { WriteAll(m_fd, m_bytes); })
    {
    }
    ~BackgroundWriter() { Join(false); }
    void Join(bool readerTookAll)
    {
        if (!m_thread.joinable())
            return;
        if (!readerTookAll)
            shutdown(m_fd, SHUT_RDWR);
        m_thread.join();
    }

private:
    int m_fd;
    std::vector<char> m_bytes;
    std::thread m_thread;
};

// Polls a condition every 5 ms until it holds or the limit passes.
inline bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return condition();
}

// Sends the log to a fresh file for each test.
class LogCapture : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/korvel-frames-XXXXXX";
        m_dir = mkdtemp(pattern);
        CKRLog::SetLogFileName(m_dir + "/test.log");
    }
    void TearDown() override { EXPECT_EQ(std::system(("rm -rf " + m_dir).c_str()), 0); }

    std::string LogText() const
    {
        std::ifstream in(m_dir + "/test.log", std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // The log's lines without their time stamps.
    std::vector<std::string> LogLines() const
    {
        std::vector<std::string> lines;
        std::istringstream in(LogText());
        std::string line;
        while (std::getline(in, line)) {
            const size_t mark = line.find("  -  ");
            lines.push_back(mark == std::string::npos ? line : line.substr(mark + 5));
        }
        return lines;
    }
    bool LogHas(const std::string& text) const { return LogText().find(text) != std::string::npos; }

    std::string m_dir;
};

} // namespace frametest
