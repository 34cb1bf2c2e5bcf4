/*
 * Runs deferred jobs. Schedule records each job with its due time in a map keyed by the function
 * pointer, so a job has at most one entry, and wakes the single background thread. That thread
 * sleeps until the earliest due time, takes every due entry under the mutex and runs them with the
 * mutex released. RunPending instead empties the whole map on the caller's thread.
 */
#include "platform/LaterSave.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>

#include "platform/BrennickCrossPlatform.h"

namespace {

using Clock = std::chrono::steady_clock;

struct LaterSaveState {
    std::mutex mutex;
    std::condition_variable changed;
    std::map<CLaterSave::Job, Clock::time_point> due;
    bool threadStarted = false;
};

LaterSaveState& State()
{
    // Allocated and never deleted, so the detached thread can keep waiting on its mutex and
    // condition variable while static objects are destroyed at exit.
    static LaterSaveState* state = new LaterSaveState();
    return *state;
}

// Takes every job that is due (all of them when all), in no particular order.
std::map<CLaterSave::Job, Clock::time_point> TakeDue(LaterSaveState& state, bool all)
{
    std::map<CLaterSave::Job, Clock::time_point> taken;
    const Clock::time_point now = Clock::now();
    for (auto at = state.due.begin(); at != state.due.end();) {
        if (all || at->second <= now) {
            taken.insert(*at);
            at = state.due.erase(at);
        } else {
            ++at;
        }
    }
    return taken;
}

unsigned int LaterSaveThread(void*)
{
    LaterSaveState& state = State();
    std::unique_lock<std::mutex> lock(state.mutex);
    for (;;) {
        if (state.due.empty()) {
            state.changed.wait(lock);
            continue;
        }
        // The map is ordered by job pointer, not by time, so the earliest due time needs a scan of
        // every entry.
        Clock::time_point next = state.due.begin()->second;
        for (const auto& entry : state.due)
            next = std::min(next, entry.second);
        if (Clock::now() < next) {
            // A notify, timeout or spurious wake all loop back to recompute, so a job scheduled
            // earlier meanwhile shortens the wait.
            state.changed.wait_until(lock, next);
            continue;
        }
        const auto taken = TakeDue(state, false);
        // Jobs run without the mutex, so a job that calls Schedule does not deadlock and other
        // callers are not blocked meanwhile.
        lock.unlock();
        for (const auto& entry : taken)
            entry.first();
        lock.lock();
    }
}

} // namespace

void CLaterSave::Schedule(Job job, unsigned int delayMs)
{
    LaterSaveState& state = State();
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        // threadStarted stays false after a failed start, so the next Schedule tries again.
        if (!state.threadStarted)
            state.threadStarted = BrennickCreateDetachedWorkerThread(&LaterSaveThread, nullptr);
        if (state.threadStarted) {
            const Clock::time_point at = Clock::now() + std::chrono::milliseconds(delayMs);
            const auto inserted = state.due.emplace(job, at);
            // emplace keeps an existing entry: a job waiting for 100 ms moves to 50 ms when
            // scheduled for 50 ms, but stays at 100 ms when scheduled for 200 ms. Only an actual
            // change wakes the thread.
            if (inserted.second || at < inserted.first->second) {
                inserted.first->second = at;
                state.changed.notify_one();
            }
            return;
        }
    }
    // Runs after the lock_guard's scope has ended, so the job may call Schedule without
    // deadlocking.
    job();
}

void CLaterSave::RunPending()
{
    LaterSaveState& state = State();
    std::map<Job, Clock::time_point> taken;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        // With all set, entries not yet due are taken too; they then run outside the lock.
        taken = TakeDue(state, true);
    }
    for (const auto& entry : taken)
        entry.first();
}
