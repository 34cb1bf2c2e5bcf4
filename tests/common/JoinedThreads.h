#pragma once

#include <functional>
#include <thread>
#include <utility>
#include <vector>

namespace testing_support {

// Threads of a test, stopped and joined when it returns, an early ASSERT's return too.
class JoinedThreads {
public:
    // stop is called before the joins: it tells the threads to end (sets a flag, shuts a socket).
    explicit JoinedThreads(std::function<void()> stop = {}) : m_stop(std::move(stop)) {}
    JoinedThreads(const JoinedThreads&) = delete;
    JoinedThreads& operator=(const JoinedThreads&) = delete;
    ~JoinedThreads() { StopAndJoin(); }

    template <class F>
    void Start(F&& body)
    {
        m_threads.emplace_back(std::forward<F>(body));
    }

    // Waits for every thread; a second call does nothing.
    void StopAndJoin()
    {
        if (m_stop)
            m_stop();
        for (std::thread& thread : m_threads)
            if (thread.joinable())
                thread.join();
        m_threads.clear();
    }

private:
    std::function<void()> m_stop;
    std::vector<std::thread> m_threads;
};

} // namespace testing_support
