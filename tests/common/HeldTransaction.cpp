/*
 * A worker thread opens a settings transaction, sets one value, marks it open, waits to be
 * released, and then commits. One mutex and condition variable guard the four flags. The
 * constructor waits for m_bOpen, and Commit or the destructor sets m_bRelease and waits for
 * m_bCommitted. Every wait is bounded by kLimit.
 */
#include "common/HeldTransaction.h"

#include <chrono>

#include "platform/KRSettings.h"

namespace testing_support {

namespace {
const auto kLimit = std::chrono::seconds(30);
}

HeldTransaction::HeldTransaction(const std::string& name, const std::string& path, const std::string& value)
{
    // The lambda captures copies of the strings, so the caller's arguments need not outlive the
    // constructor.
    m_thread = std::thread([this, name, path, value] {
        CKRSettings::StartTransaction();
        CKRSettings::SetStdString(name, path, value);
        // The lock is taken only after the value is set, so a true m_bOpen means the change is in
        // place.
        std::unique_lock<std::mutex> lock(m_mutex);
        m_bOpen = true;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_bRelease; });
        m_bCommitResult = CKRSettings::Commit();
        m_bCommitted = true;
        m_changed.notify_all();
    });
    std::unique_lock<std::mutex> lock(m_mutex);
    // A timeout is not reported here; Opened() tells whether the transaction opened.
    m_changed.wait_for(lock, kLimit, [this] { return m_bOpen; });
}

HeldTransaction::~HeldTransaction()
{
    bool ended = false;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_bRelease = true;
        m_changed.notify_all();
        // If Commit already ran, m_bCommitted is true and the wait returns at once.
        ended = m_changed.wait_for(lock, kLimit, [this] { return m_bCommitted; });
    }
    // The thread is joined only if it finished within the limit; otherwise it is detached.
    if (ended)
        m_thread.join();
    else
        m_thread.detach();
}

bool HeldTransaction::Opened()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bOpen;
}

bool HeldTransaction::Commit()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_bRelease = true;
    m_changed.notify_all();
    // Returns false either when the wait timed out or when the commit itself failed.
    return m_changed.wait_for(lock, kLimit, [this] { return m_bCommitted; }) && m_bCommitResult;
}

} // namespace testing_support
