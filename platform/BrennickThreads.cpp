/*
 * Starts pthreads that run a Win32-style thread function. The function and argument travel on a
 * heap block that the new thread frees. A start routine turns the function's unsigned result into
 * the thread's exit value and logs std::exception escapes. Also provides millisecond sleeps that
 * resume after signals.
 */
#include <cerrno>
#include <new>
#include <sched.h>

#include <exception>
#include <string>

#include "platform/BrennickCrossPlatform.h"
#include "platform/Log.h"

namespace {

// Carries the function and argument into the new thread. Ownership passes to
// BrennickWorkerThreadStartInternal once pthread_create succeeds.
struct ThreadStartBlock {
    BrennickThreadFunction function;
    void* argument;
};

bool StartThread(pthread_t* thread, BrennickThreadFunction function, void* argument, int detachState,
                 bool raisePriority)
{
    ThreadStartBlock* block = new (std::nothrow) ThreadStartBlock{function, argument};
    if (!block)
        return false;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, detachState);
    // Asks for round-robin scheduling at a priority halfway up to the maximum. For example, 0 with
    // a maximum of 99 gives 0 + 99/2 = 49.
    if (raisePriority) {
        pthread_attr_setschedpolicy(&attr, SCHED_RR);
        struct sched_param param;
        pthread_attr_getschedparam(&attr, &param);
        int maximum = sched_get_priority_max(SCHED_RR);
        if (param.sched_priority < maximum) {
            param.sched_priority += (maximum - param.sched_priority) / 2;
            pthread_attr_setschedparam(&attr, &param);
        }
    }
    int result = pthread_create(thread, &attr, BrennickWorkerThreadStartInternal, block);
    pthread_attr_destroy(&attr);
    if (result != 0) {
        // The thread never started, so the block is still owned here.
        delete block;
        return false;
    }
    return true;
}

} // namespace

void* BrennickWorkerThreadStartInternal(void* blockPointer)
{
    ThreadStartBlock* block = static_cast<ThreadStartBlock*>(blockPointer);
    BrennickThreadFunction function = block->function;
    void* argument = block->argument;
    // The block is freed before the function runs, so nothing leaks however the function ends.
    delete block;
    // Stays 1 when an exception ends the function.
    unsigned int result = 1;
    try {
        result = function(argument);
    } catch (const std::exception& e) {
        CKRLog::LogData(std::string("A thread ended by an exception: ") + e.what());
    }
    // The joiner reads the unsigned result back from this pointer-sized exit value.
    return reinterpret_cast<void*>(static_cast<uintptr_t>(result));
}

BrennickThreadHandle BrennickCreateWorkerThread(BrennickThreadFunction function, void* argument, bool raisePriority)
{
    pthread_t thread;
    if (!StartThread(&thread, function, argument, PTHREAD_CREATE_JOINABLE, raisePriority))
        return 0;
    return thread;
}

bool BrennickCreateDetachedWorkerThread(BrennickThreadFunction function, void* argument)
{
    pthread_t thread;
    // The handle is not returned; a detached thread cannot be joined.
    return StartThread(&thread, function, argument, PTHREAD_CREATE_DETACHED, false);
}

void BrennickSleep(uint32_t milliseconds)
{
    struct timespec request;
    // For 1500 ms this gives 1 s and 500,000,000 ns.
    request.tv_sec = milliseconds / 1000;
    request.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
    struct timespec remaining;
    // After a signal, sleeps only for the time that was left.
    while (nanosleep(&request, &remaining) != 0 && errno == EINTR)
        request = remaining;
}

void DoSleep(int milliseconds) { BrennickSleep(static_cast<uint32_t>(milliseconds)); }
