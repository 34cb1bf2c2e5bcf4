#pragma once
#include <condition_variable>
#include <mutex>
#include <thread>

#include "common/SyncTestClient.h"

namespace testing_support {

// Pings the client's connection every few seconds on a thread of its own while it lives, as a
// device keeps a connection open through a long wait: the service ends a connection that stays
// silent for 15 s. Nothing else may use the client meanwhile.
class KeptAlive {
public:
    explicit KeptAlive(SyncTestClient& client);
    // Stops the pings; waits at most for the one being sent.
    ~KeptAlive();
    KeptAlive(const KeptAlive&) = delete;
    KeptAlive& operator=(const KeptAlive&) = delete;

private:
    SyncTestClient& m_client;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
    std::thread m_thread;
};

} // namespace testing_support
