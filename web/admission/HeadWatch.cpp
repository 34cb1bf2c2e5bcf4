// The thread of CPeerAdmission that ends connections whose request head is overdue.
#include <exception>
#include <sys/socket.h>
#include <vector>

#include "platform/Log.h"
#include "web/admission/PeerAdmission.h"

void CPeerAdmission::StartHeadWatch()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    // A second start while the thread runs does nothing. m_bWatching is set only once the thread
    // exists, so a failed start leaves it false.
    if (m_bWatching)
        return;
    try {
        m_HeadWatch = std::thread([this] { WatchHeads(); });
        m_bWatching = true;
    } catch (const std::exception& e) {
        CKRLog::LogData(std::string("Web request head watch not started: ") + e.what());
    }
}

void CPeerAdmission::StopHeadWatch()
{
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        // Cleared under the lock before the notify, so the wait's predicate sees it and the loop
        // ends before join.
        m_bWatching = false;
    }
    m_Admitted.notify_all();
    if (m_HeadWatch.joinable())
        m_HeadWatch.join();
}

void CPeerAdmission::WatchHeads()
{
    try {
        std::unique_lock<std::mutex> lock(m_Mutex);
        while (m_bWatching) {
            std::vector<std::string> peers;
            Clock::time_point next;
            // The worker that holds the socket sees its end at once and closes it.
            CutOverdueLocked(
                Clock::now(),
                [&peers](int socket, const std::string& peer) {
                    shutdown(socket, SHUT_RDWR);
                    peers.push_back(peer);
                },
                next);
            // Read before unlocking, so an Admit during the logging changes m_nAdmissions. The
            // wait below then returns at once instead of missing the new connection.
            const unsigned long admissions = m_nAdmissions;
            if (!peers.empty()) {
                // Logging runs without the lock so Admit and Closed are not held up; the sockets
                // were already shut inside the cut.
                lock.unlock();
                for (const std::string& peer : peers)
                    CKRLog::LogLimited("web request heads", "Web request head from " + peer +
                                                                " is late while the web workers are busy. "
                                                                "Connection is closed");
                lock.lock();
            }
            const auto woken = [this, admissions] { return !m_bWatching || m_nAdmissions != admissions; };
            // max means no connection waits for its head, so only an admission or the stop wakes
            // the thread.
            if (next == Clock::time_point::max())
                m_Admitted.wait(lock, woken);
            else
                m_Admitted.wait_until(lock, next, woken);
        }
    } catch (const std::exception& e) {
        CKRLog::LogData(std::string("Web request head watch ended: ") + e.what());
    }
}
