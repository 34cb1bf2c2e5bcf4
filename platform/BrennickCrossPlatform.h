#pragma once
#include <cstdint>
#include <pthread.h>

// Threads, events and sleeps in the manner of the Win32 interface.

typedef unsigned int (*BrennickThreadFunction)(void*);
typedef pthread_t BrennickThreadHandle;

const int WAIT_OBJECT_0 = 0;
const int WAIT_TIMEOUT = 258;
const int WAIT_FAILED = -1;
const uint32_t INFINITE = 0xFFFFFFFF;

// A joinable thread; 0 on failure. The creator joins it through the handle.
BrennickThreadHandle BrennickCreateWorkerThread(BrennickThreadFunction function, void* argument, bool raisePriority);
// A thread that nobody joins: detached, so its resources go when it ends. false on failure.
bool BrennickCreateDetachedWorkerThread(BrennickThreadFunction function, void* argument);
void* BrennickWorkerThreadStartInternal(void* block);

void* BrennickCreateEvent(void* securityAttributes, bool manualReset, bool initialState, const char* name);
bool BrennickSetEvent(void* event);
bool BrennickResetEvent(void* event);
int BrennickWaitForSingleObject(void* event, uint32_t milliseconds);
bool BrennickCloseEvent(void* event);

void BrennickSleep(uint32_t milliseconds);
void DoSleep(int milliseconds);

struct _LIST_ENTRY {
    _LIST_ENTRY* Flink;
    _LIST_ENTRY* Blink;
};

void InitializeListHead(_LIST_ENTRY* head);
bool IsListEmpty(const _LIST_ENTRY* head);
bool RemoveEntryList(_LIST_ENTRY* entry);
_LIST_ENTRY* RemoveHeadList(_LIST_ENTRY* head);
_LIST_ENTRY* RemoveTailList(_LIST_ENTRY* head);
void InsertTailList(_LIST_ENTRY* head, _LIST_ENTRY* entry);
void InsertHeadList(_LIST_ENTRY* head, _LIST_ENTRY* entry);
void AppendTailList(_LIST_ENTRY* head, _LIST_ENTRY* listToAppend);
