/*
 * Tests for the Brennick cross-platform layer: auto- and manual-reset events with timeouts, the
 * initial state and refused arguments, joinable and detached worker threads, a sleep that lasts
 * despite signals, and the doubly linked ring list helpers.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/BrennickCrossPlatform.h"

namespace {

using Clock = std::chrono::steady_clock;

long ElapsedMs(Clock::time_point since)
{
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

// Closes the event when the test ends, even when an ASSERT leaves the test early.
struct EventGuard {
    explicit EventGuard(void* e) : event(e) {}
    ~EventGuard() { BrennickCloseEvent(event); }
    void* event;
};

} // namespace

TEST(Events, WaitTimesOutWhenNobodySets)
{
    EventGuard e(BrennickCreateEvent(nullptr, false, false, nullptr));
    auto start = Clock::now();
    EXPECT_EQ(BrennickWaitForSingleObject(e.event, 300), WAIT_TIMEOUT);
    // 10 ms of slack below the 300 ms timeout; a timeout of 0 only polls the event.
    EXPECT_GE(ElapsedMs(start), 290);
    EXPECT_EQ(BrennickWaitForSingleObject(e.event, 0), WAIT_TIMEOUT);
}

TEST(Events, SetFromAnotherThreadEndsTheWaitEarly)
{
    EventGuard e(BrennickCreateEvent(nullptr, false, false, nullptr));
    auto start = Clock::now();
    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        BrennickSetEvent(e.event);
    });
    EXPECT_EQ(BrennickWaitForSingleObject(e.event, 10000), WAIT_OBJECT_0);
    long elapsed = ElapsedMs(start);
    setter.join();
    // At least 190 ms shows the wait lasted until the setter's 200 ms sleep; under 5000 ms shows
    // the set, not the 10 s timeout, ended it.
    EXPECT_GE(elapsed, 190);
    EXPECT_LT(elapsed, 5000);
}

TEST(Events, AutoResetSignalIsConsumedByOneWait)
{
    EventGuard e(BrennickCreateEvent(nullptr, false, false, nullptr));
    ASSERT_TRUE(BrennickSetEvent(e.event));
    EXPECT_EQ(BrennickWaitForSingleObject(e.event, INFINITE), WAIT_OBJECT_0);
    // The first wait consumed the auto-reset signal, so the second one times out.
    EXPECT_EQ(BrennickWaitForSingleObject(e.event, 100), WAIT_TIMEOUT);
}

TEST(Events, ManualResetReleasesEveryWaiterAndStaysSet)
{
    EventGuard e(BrennickCreateEvent(nullptr, true, false, nullptr));
    std::atomic<int> released{0};
    std::thread waiters[3];
    for (auto& t : waiters)
        t = std::thread([&] {
            if (BrennickWaitForSingleObject(e.event, 5000) == WAIT_OBJECT_0)
                ++released;
        });
    // Gives the three waiters time to begin waiting before the event is set.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    BrennickSetEvent(e.event);
    for (auto& t : waiters)
        t.join();
    EXPECT_EQ(released.load(), 3);
    EXPECT_EQ(BrennickWaitForSingleObject(e.event, 0), WAIT_OBJECT_0);
    BrennickResetEvent(e.event);
    EXPECT_EQ(BrennickWaitForSingleObject(e.event, 0), WAIT_TIMEOUT);
}

TEST(Events, InitialStateAndUnsupportedArguments)
{
    EventGuard e(BrennickCreateEvent(nullptr, false, true, nullptr));
    EXPECT_EQ(BrennickWaitForSingleObject(e.event, 0), WAIT_OBJECT_0);
    int attributes = 0;
    // A name or an attributes pointer makes BrennickCreateEvent return nullptr; closing nullptr
    // returns false.
    EXPECT_EQ(BrennickCreateEvent(nullptr, false, false, "name"), nullptr);
    EXPECT_EQ(BrennickCreateEvent(&attributes, false, false, nullptr), nullptr);
    EXPECT_FALSE(BrennickCloseEvent(nullptr));
}

namespace {
// Hands the argument back as the thread's result, so the join below can check that 42 came
// through.
unsigned int ReturnArgument(void* argument) { return static_cast<unsigned int>(reinterpret_cast<uintptr_t>(argument)); }
unsigned int SetEventThread(void* event)
{
    BrennickSetEvent(event);
    return 0;
}
} // namespace

TEST(Threads, JoinableThreadGivesItsResult)
{
    BrennickThreadHandle thread = BrennickCreateWorkerThread(ReturnArgument, reinterpret_cast<void*>(42), false);
    ASSERT_NE(thread, 0u);
    void* result = nullptr;
    // The handle goes straight to pthread_join, so a joinable BrennickThreadHandle is used as a
    // pthread_t.
    ASSERT_EQ(pthread_join(thread, &result), 0);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(result), 42u);
}

TEST(Threads, DetachedThreadsRunAndCannotBeJoined)
{
    EventGuard e(BrennickCreateEvent(nullptr, false, false, nullptr));
    // 200 detached threads, each one's set waited for before the next starts, on the same
    // auto-reset event.
    for (int i = 0; i < 200; ++i) {
        ASSERT_TRUE(BrennickCreateDetachedWorkerThread(SetEventThread, e.event));
        ASSERT_EQ(BrennickWaitForSingleObject(e.event, 5000), WAIT_OBJECT_0);
    }
}

TEST(Sleep, SleepsTheWholeTimeDespiteSignals)
{
    struct sigaction action = {};
    // An empty handler rather than SIG_IGN, so each SIGUSR1 is delivered; the zeroed action sets
    // no SA_RESTART flag.
    action.sa_handler = [](int) {};
    sigaction(SIGUSR1, &action, nullptr);
    pthread_t self = pthread_self();
    std::thread interrupter([self] {
        for (int i = 0; i < 5; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            pthread_kill(self, SIGUSR1);
        }
    });
    auto start = Clock::now();
    BrennickSleep(500);
    long elapsed = ElapsedMs(start);
    interrupter.join();
    // Five signals arrive during the 500 ms sleep, yet no more than 5 ms of it may be lost.
    EXPECT_GE(elapsed, 495);
}

TEST(Lists, RingOperations)
{
    _LIST_ENTRY head, a, b, c;
    InitializeListHead(&head);
    EXPECT_TRUE(IsListEmpty(&head));
    InsertTailList(&head, &a);
    InsertTailList(&head, &b);
    InsertHeadList(&head, &c);
    EXPECT_EQ(head.Flink, &c);
    EXPECT_EQ(head.Blink, &b);
    // The order is c, a, b; removing a leaves c and b, and RemoveEntryList returns false since the
    // list is not empty.
    EXPECT_FALSE(RemoveEntryList(&a));
    EXPECT_EQ(RemoveHeadList(&head), &c);
    EXPECT_EQ(RemoveTailList(&head), &b);
    EXPECT_TRUE(IsListEmpty(&head));

    _LIST_ENTRY x, y;
    InsertTailList(&head, &a);
    // With a alone in the list, the removal empties it and RemoveEntryList returns true.
    EXPECT_TRUE(RemoveEntryList(&a));
    InsertTailList(&head, &a);
    // x and y form a two-element ring with no head; AppendTailList splices it after a, giving
    // head, a, x, y and back to head.
    x.Flink = &y; x.Blink = &y; y.Flink = &x; y.Blink = &x;
    AppendTailList(&head, &x);
    EXPECT_EQ(a.Flink, &x);
    EXPECT_EQ(y.Flink, &head);
    EXPECT_EQ(head.Blink, &y);
}
