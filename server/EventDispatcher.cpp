/*
 * A process-wide event sink whose notifications all do nothing. setHandler only stores the pointer
 * and returns this for chaining, and no Send method reads the pointer or its arguments.
 */
#include "server/EventDispatcher.h"

EventDispatcher& EventDispatcher::Instance()
{
    static EventDispatcher instance;
    return instance;
}

EventDispatcher* EventDispatcher::setHandler(IEventHandler* handler)
{
    m_pHandler = handler;
    return this;
}

void EventDispatcher::SendServerStateWasChanged(eServerState) {}

void EventDispatcher::SendFilesWasUpdated(const std::wstring&, int, const std::wstring&) {}

void EventDispatcher::SendNeedToCheckUpdates() {}

void EventDispatcher::SendMsg(const std::wstring&, const std::vector<std::wstring>&) {}

void EventDispatcher::SendPendingFailedFinish(const std::vector<int>&, const std::wstring&, int, int) {}
