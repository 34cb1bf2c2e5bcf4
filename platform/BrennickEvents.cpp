/*
 * Builds Win32-style events from a mutex, a condition variable and a signalled flag. Set, reset
 * and wait all take the event's mutex before touching the flag. An auto-reset event is cleared by
 * the wait that consumes it, so one signal releases one waiter. A manual-reset event stays set and
 * releases every waiter until it is reset.
 */
#include <cerrno>
#include <ctime>
#include <new>

#include "platform/BrennickCrossPlatform.h"

namespace {

struct BrennickEvent {
    pthread_cond_t condition;
    pthread_mutex_t mutex;
    // True for auto-reset events; see signalled.
    bool autoReset;
    // Read and written only under mutex.
    bool signalled;
};

} // namespace

void* BrennickCreateEvent(void* securityAttributes, bool manualReset, bool initialState, const char* name)
{
    // Named events and security attributes are not supported and give null.
    if (securityAttributes || name)
        return nullptr;
    BrennickEvent* event = new (std::nothrow) BrennickEvent;
    if (!event)
        return nullptr;
    // Deadlines run on the monotonic clock, so a change of the wall clock does not stretch a wait.
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&event->condition, &attr);
    pthread_condattr_destroy(&attr);
    pthread_mutex_init(&event->mutex, nullptr);
    event->autoReset = !manualReset;
    event->signalled = initialState;
    return event;
}

bool BrennickSetEvent(void* handle)
{
    BrennickEvent* event = static_cast<BrennickEvent*>(handle);
    if (!event || pthread_mutex_lock(&event->mutex) != 0)
        return false;
    event->signalled = true;
    // An auto-reset event wakes one thread, since only one can consume the signal. A manual-reset
    // event wakes all of them.
    if (event->autoReset)
        pthread_cond_signal(&event->condition);
    else
        pthread_cond_broadcast(&event->condition);
    pthread_mutex_unlock(&event->mutex);
    return true;
}

bool BrennickResetEvent(void* handle)
{
    BrennickEvent* event = static_cast<BrennickEvent*>(handle);
    if (!event || pthread_mutex_lock(&event->mutex) != 0)
        return false;
    event->signalled = false;
    pthread_mutex_unlock(&event->mutex);
    return true;
}

int BrennickWaitForSingleObject(void* handle, uint32_t milliseconds)
{
    BrennickEvent* event = static_cast<BrennickEvent*>(handle);
    if (!event || pthread_mutex_lock(&event->mutex) != 0)
        return WAIT_FAILED;
    // A signalled event returns at once without waiting.
    if (!event->signalled) {
        if (milliseconds == INFINITE) {
            // Rechecks the flag after each wake-up, because condition waits can wake without a
            // signal, or after another waiter has already consumed an auto-reset signal.
            while (!event->signalled) {
                if (pthread_cond_wait(&event->condition, &event->mutex) != 0) {
                    pthread_mutex_unlock(&event->mutex);
                    return WAIT_FAILED;
                }
            }
        } else {
            struct timespec deadline;
            clock_gettime(CLOCK_MONOTONIC, &deadline);
            // For 2500 ms the deadline moves 2 s and 500,000,000 ns ahead. A nanosecond total of
            // 1,000,000,000 or more carries one second.
            deadline.tv_sec += milliseconds / 1000;
            deadline.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
            if (deadline.tv_nsec >= 1000000000L) {
                deadline.tv_sec += 1;
                deadline.tv_nsec -= 1000000000L;
            }
            while (!event->signalled) {
                int result = pthread_cond_timedwait(&event->condition, &event->mutex, &deadline);
                // A timeout that races with a set still counts as success when the flag is found
                // set.
                if (result != 0 && !event->signalled) {
                    pthread_mutex_unlock(&event->mutex);
                    return result == ETIMEDOUT ? WAIT_TIMEOUT : WAIT_FAILED;
                }
            }
        }
    }
    // The successful waiter consumes the signal of an auto-reset event.
    if (event->autoReset)
        event->signalled = false;
    pthread_mutex_unlock(&event->mutex);
    return WAIT_OBJECT_0;
}

bool BrennickCloseEvent(void* handle)
{
    BrennickEvent* event = static_cast<BrennickEvent*>(handle);
    if (!event)
        return false;
    pthread_cond_destroy(&event->condition);
    pthread_mutex_destroy(&event->mutex);
    delete event;
    return true;
}
