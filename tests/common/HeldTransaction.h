#pragma once
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace testing_support {

// Another thread that opens a settings transaction, makes one change in it and keeps it open
// until Commit, as a web change of the login or ports does while other threads save.
class HeldTransaction {
public:
    // Returns once the transaction is open and the value is set (in namespace path), or
    // after 30 s: Opened() tells which.
    HeldTransaction(const std::string& name, const std::string& path, const std::string& value);
    // Commits, unless Commit did, and joins the thread (leaves it when it does not end).
    ~HeldTransaction();
    HeldTransaction(const HeldTransaction&) = delete;
    HeldTransaction& operator=(const HeldTransaction&) = delete;

    bool Opened();
    // Commits on the other thread and waits for it up to 30 s; the Commit's answer, false
    // also when it did not end in time.
    bool Commit();

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_bOpen = false;
    bool m_bRelease = false;
    bool m_bCommitted = false;
    bool m_bCommitResult = false;
    std::thread m_thread;
};

} // namespace testing_support
