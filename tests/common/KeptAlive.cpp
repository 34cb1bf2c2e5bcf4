/*
 * Runs a thread that pings through the client every interval until the destructor sets the stop
 * flag under the mutex and wakes it.
 */
#include "common/KeptAlive.h"

#include <chrono>

namespace testing_support {

namespace {

const auto kPingInterval = std::chrono::seconds(5);

} // namespace

KeptAlive::KeptAlive(SyncTestClient& client) : m_client(client)
{
    m_thread = std::thread([this] {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The wait returns true once m_stop is set, ending the loop; a timeout returns false and
        // sends a ping, with the mutex held, so the destructor's lock waits for that send.
        while (!m_wake.wait_for(lock, kPingInterval, [this] { return m_stop; }))
            m_client.Send(kPingCommand, "");
    });
}

KeptAlive::~KeptAlive()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

} // namespace testing_support
