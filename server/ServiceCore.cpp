/*
 * Builds the single server object and drives its start-up and its media-sync switch. Run prepares
 * sockets, the file surveyor, settings, the interface language and the web server, then
 * StartServerInitial launches the listener. EnableZadivUzed turns synchronisation on through
 * StartServer, which starts the discovery and pending threads, or off through StopServer; all
 * three take the switch lock. The options record is read and copied only under the options lock.
 */
#include "server/ServiceCore.h"

#include <exception>
#include <locale>
#include <sys/eventfd.h>
#include <unistd.h>

#include <boost/locale/generator.hpp>
#include <boost/locale/info.hpp>

#include "media/store/FileSurveyor.h"
#include "media/devices/SettingsManager.h"
#include "platform/Functions.h"
#include "platform/KRSettings.h"
#include "platform/Log.h"
#include "protocol/StatusCodes.h"

namespace {

// Pause between checks of whether the main pool has emptied.
const int kPoolPollMs = 200;
// Interface languages of the web page; a system language found in this text is kept.
const char kKnownLanguages[] = "en,de,fi,pl,ru,tr,fr,cs,sv,zh-rCN,zh-rTW";

} // namespace


CServerCore& CServerCore::Instance()
{
    // A function-local static is built once, on the first call, even when threads race to it.
    static CServerCore instance;
    return instance;
}

CServerCore::CServerCore()
    : m_nListenSocket(-1), m_hListenerThread(0), m_nListenerWakeFd(-1), m_nDiscoverySocket(-1),
      m_hDiscoveryThread(0), m_nDiscoveryWakeFd(-1), m_hPendingThread(0), m_bPendingStop(false),
      m_pWebServerStarter(nullptr), m_pFileSurveyor(&CFileSurveyor::Instance()), m_State(eServerStopped),
      m_bMoveRunning(false), m_StateBeforeBusy(eServerStopped), m_bStorageLostInMove(false),
      m_LastStoragePresence(CMainFolderStamp::eKnown), m_nStorageWriters(0),
      m_MainPool(nConnectionPoolSize), m_ControllerPool(nConnectionPoolSize)
{
    // The surveyor now reports storage events to this object; the destructor detaches it first, so
    // nothing is reported to an object being torn down.
    m_pFileSurveyor->SetStorageEvents(this);
    UpdatePINCode();
}

CServerCore::~CServerCore()
{
    m_pFileSurveyor->SetStorageEvents(nullptr);
    StopListener();
    utils::CAutoLock lock(m_SwitchMutex);
    StopPendingThread();
    StopDiscovery();
}

bool CServerCore::Run()
{
    if (!InitializeSockets())
        return false;
    m_pFileSurveyor->StartInterruptedMoveCleanup();
    m_pFileSurveyor->Initialize();
    ReadConfig();
    KeepWrongPins();
    ReadHttpConfig();
    InitializeAppLang();
    CSettingsManager::UpdateShellExt();
    StartHttpServer();
    TakeServerId();
    StartServerInitial();
    return true;
}

void CServerCore::KeepWrongPins()
{
    CPinAttemptGuard::Instance().KeepWrongPinsIn(CKRSettings::GetPathBesideConfigFile("wrong-pins.cfg"));
}

int CServerCore::StartServerInitial()
{
    // The wake descriptor exists before the thread so that stopping can signal it; when either
    // cannot be made, no listener runs and 0 is still returned.
    m_nListenerWakeFd = eventfd(0, EFD_CLOEXEC);
    if (m_nListenerWakeFd < 0)
        return 0;
    // The listener binds under this lock too, so no phone reaches the port before the state is set.
    utils::CAutoLock lock(m_SwitchMutex);
    m_hListenerThread = BrennickCreateWorkerThread(&CServerCore::MainThreadFunc, this, false);
    if (!m_hListenerThread) {
        close(m_nListenerWakeFd);
        m_nListenerWakeFd = -1;
        return 0;
    }
    CKRLog::LogData("Listener thread is initiated successfully.");
    // Only the pending watcher starts here when synchronisation is on; the discovery thread is
    // started only by StartServer.
    if (IsZadivUzedEnabled()) {
        StartPendingFileThread();
        SetServerIsReady();
    }
    return 0;
}

int CServerCore::StartServer()
{
    utils::CAutoLock lock(m_SwitchMutex);
    if (!IsZadivUzedEnabled())
        return 0;
    m_pFileSurveyor->Initialize();
    // On 1 the state is not set to ready.
    if (!StartDiscoveryThread() || !StartPendingFileThread())
        return 1;
    CKRLog::LogData("Server started successfully.");
    SetServerIsReady();
    return 0;
}

void CServerCore::StopServer()
{
    utils::CAutoLock lock(m_SwitchMutex);
    // Options are stored first, and the state is set to stopped before the connections are ended.
    SaveConfig();
    StopPendingThread();
    StopDiscovery();
    SetServerIsStopped();
    TerminateConnections();
}

int CServerCore::EnableZadivUzed(bool enable)
{
    utils::CAutoLock lock(m_SwitchMutex);
    // Refused before the option changes, so a running move never sees the switch flip.
    if (IsMainFolderMoving())
        return eStatusServerBusy;
    {
        std::lock_guard<std::mutex> options(m_OptionsMutex);
        // The same value returns 0 with nothing saved, started or stopped.
        if (m_ServiceOptions.m_bEnable == enable)
            return 0;
        m_ServiceOptions.m_bEnable = enable;
    }
    if (enable) {
        SaveConfig();
        return StartServer();
    }
    StopServer();
    return 0;
}

void CServerCore::TerminateConnections()
{
    m_MainPool.TerminateAll();
    // Polls every 200 ms until the pool holds no connection; there is no deadline here.
    while (!m_MainPool.isEmpty())
        DoSleep(kPoolPollMs);
}

bool CServerCore::IsZadivUzedEnabled()
{
    std::lock_guard<std::mutex> lock(m_OptionsMutex);
    return m_ServiceOptions.m_bEnable;
}

int CServerCore::GetServicePort()
{
    std::lock_guard<std::mutex> lock(m_OptionsMutex);
    return m_ServiceOptions.m_nPort;
}

void CServerCore::SetServicePort(int port)
{
    std::lock_guard<std::mutex> lock(m_OptionsMutex);
    m_ServiceOptions.m_nPort = port;
}

void CServerCore::ReadConfig()
{
    {
        std::lock_guard<std::mutex> lock(m_OptionsMutex);
        m_ServiceOptions = CSettingsManager::GetServiceOptions();
    }
    utils::CAutoLock lock(m_NameMutex);
    m_wstrServerName = CSettingsManager::GetServerName();
}

bool CServerCore::SaveConfig()
{
    CKRLog::LogData("CServerCore::SaveConfig()");
    CDataServiceOptions options;
    {
        std::lock_guard<std::mutex> lock(m_OptionsMutex);
        options = m_ServiceOptions;
    }
    // Copied under the lock so the settings write runs outside it; success is a result of 0.
    return CSettingsManager::SetServiceOptions(options) == 0;
}

void CServerCore::InitializeAppLang()
{
    // A stored interface language wins; the system locale only chooses the first one.
    if (!CSettingsManager::RetrieveInterfaceLanguage().empty())
        return;
    std::string language;
    try {
        boost::locale::generator generator;
        const std::locale system = generator("");
        // Also makes the system locale the process's global C++ locale.
        std::locale::global(system);
        language = std::use_facet<boost::locale::info>(system).language();
    } catch (const std::exception& e) {
        CKRLog::LogData(std::string("System locale is not available: ") + e.what());
    }
    // The list is searched as plain text, so "c" would match inside "cs" and is ruled out first;
    // "de" is kept, "zh" is kept through "zh-rCN", and "ja" becomes "en".
    if (language.empty() || language == "c" || std::string(kKnownLanguages).find(language) == std::string::npos)
        language = "en";
    CSettingsManager::SaveInterfaceLanguage(language);
}
