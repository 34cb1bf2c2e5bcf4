/*
 * Serves the controller's preference commands. One command gathers the server name, main storage
 * folder, interface language and server state into a single record. Another applies a received
 * record by renaming the server and moving the main folder. A third switches media sync on or off.
 * The change commands answer with the status codes that CServerCore returns.
 */
#include "media/store/FileSurveyor.h"
#include "media/devices/OptionRecords.h"
#include "media/devices/SettingsManager.h"
#include "platform/Log.h"
#include "protocol/HandshakeMessages.h"
#include "server/ServiceConnection.h"
#include "server/ServiceCore.h"

bool CServerConnection::SendPreferences()
{
    CServerCore& core = CServerCore::Instance();
    CDataServerPreferences preferences;
    preferences.m_wstrName = core.GetServerName();
    preferences.m_wstrStorage = CFileSurveyor::Instance().GetMainFolderPathWStr();
    preferences.m_strLang = CSettingsManager::RetrieveInterfaceLanguage();
    // The state goes out as the integer value of eServerState, under a reply status that is always
    // 0.
    preferences.m_nStatus = static_cast<int>(core.GetServerState());
    return SendReply(preferences, 0);
}

bool CServerConnection::SavePreferences()
{
    CDataServerPreferences preferences;
    if (!ParseRecord(ReceivedBody(), preferences)) {
        CKRLog::LogData(GetConnectionInfo() + " SavePreferences. Failed to parse incoming data");
        return false;
    }
    CServerCore& core = CServerCore::Instance();
    // An empty name leaves the name as it is, as on the web page.
    const int renamed = preferences.m_wstrName.empty() ? 0 : core.SetServerName(preferences.m_wstrName);
    // A failed rename sends its own status reply at once, so the device then receives two replies
    // to this one request.
    if (renamed != 0)
        SendBuffer(renamed);
    // The move is attempted whatever the rename returned, and its code is the last reply.
    return SendBuffer(core.MoveMainFolder(preferences.m_wstrStorage));
}

bool CServerConnection::StartStopServer()
{
    CDataServiceOptions options;
    if (!ParseRecord(ReceivedBody(), options)) {
        CKRLog::LogData(GetConnectionInfo() + " StartStopServer. Failed to parse incoming data");
        return false;
    }
    // The status the device receives is the code EnableZadivUzed returns.
    return SendBuffer(CServerCore::Instance().EnableZadivUzed(options.m_bEnable));
}
