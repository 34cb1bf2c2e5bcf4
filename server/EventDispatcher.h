#pragma once
#include <string>
#include <vector>

#include "server/ServerState.h"

class IEventHandler;

// Where the server reports events to a user-facing program. None is attached on this
// platform, so every notification does nothing.
class EventDispatcher {
public:
    static EventDispatcher& Instance();

    EventDispatcher* setHandler(IEventHandler* handler);

    void SendServerStateWasChanged(eServerState state);
    void SendFilesWasUpdated(const std::wstring& deviceName, int receivedCount, const std::wstring& mainFolder);
    void SendNeedToCheckUpdates();
    void SendMsg(const std::wstring& messageId, const std::vector<std::wstring>& parameters);
    void SendPendingFailedFinish(const std::vector<int>& errorCodes, const std::wstring& deviceName, int fileCount,
                                 int failedCount);

private:
    EventDispatcher() = default;
    EventDispatcher(const EventDispatcher&) = delete;
    EventDispatcher& operator=(const EventDispatcher&) = delete;

    IEventHandler* m_pHandler = nullptr;
};
