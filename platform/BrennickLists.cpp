/*
 * Circular doubly linked lists whose head is a sentinel node. An empty head links to itself, and
 * every member's Flink and Blink point to its neighbours, wrapping through the head.
 */
#include "platform/BrennickCrossPlatform.h"

void InitializeListHead(_LIST_ENTRY* head) { head->Flink = head->Blink = head; }

bool IsListEmpty(const _LIST_ENTRY* head) { return head->Flink == head; }

bool RemoveEntryList(_LIST_ENTRY* entry)
{
    _LIST_ENTRY* next = entry->Flink;
    _LIST_ENTRY* previous = entry->Blink;
    previous->Flink = next;
    next->Blink = previous;
    // Neighbours are equal only when the head alone remains, so true means the list is now empty.
    return previous == next;
}

_LIST_ENTRY* RemoveHeadList(_LIST_ENTRY* head)
{
    // On an empty list this returns head itself, which stays self-linked.
    _LIST_ENTRY* entry = head->Flink;
    RemoveEntryList(entry);
    return entry;
}

_LIST_ENTRY* RemoveTailList(_LIST_ENTRY* head)
{
    _LIST_ENTRY* entry = head->Blink;
    RemoveEntryList(entry);
    return entry;
}

void InsertTailList(_LIST_ENTRY* head, _LIST_ENTRY* entry)
{
    _LIST_ENTRY* last = head->Blink;
    entry->Flink = head;
    entry->Blink = last;
    last->Flink = entry;
    head->Blink = entry;
}

void InsertHeadList(_LIST_ENTRY* head, _LIST_ENTRY* entry)
{
    _LIST_ENTRY* first = head->Flink;
    entry->Flink = first;
    entry->Blink = head;
    first->Blink = entry;
    head->Flink = entry;
}

void AppendTailList(_LIST_ENTRY* head, _LIST_ENTRY* listToAppend)
{
    // The appended list has no sentinel. listToAppend is its first node, and that node's Blink is
    // its last node. The whole ring is spliced in before head.
    _LIST_ENTRY* last = head->Blink;
    _LIST_ENTRY* appendedLast = listToAppend->Blink;
    last->Flink = listToAppend;
    listToAppend->Blink = last;
    appendedLast->Flink = head;
    head->Blink = appendedLast;
}
