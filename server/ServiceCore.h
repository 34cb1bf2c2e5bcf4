#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "media/store/MainFolderStamp.h"
#include "media/devices/OptionRecords.h"
#include "media/store/StorageEvents.h"
#include "media/devices/SyncDeviceList.h"
#include "platform/BrennickCrossPlatform.h"
#include "platform/utils.h"
#include "protocol/IncomingConnectionPool.h"
#include "server/ConnType.h"
#include "server/PinAttemptGuard.h"
#include "server/ServerState.h"

class CFileSurveyor;
class IWebServerStarter;
struct CPendingTask;

// The one server object: options, state, connected devices, connection pools, server name,
// server id and pairing PIN; starts and stops the listener, discovery and pending watcher
// threads. Lock order where two are taken: the switch lock, then the state lock, then the
// pending lock or the options lock, then the settings store's lock.
class CServerCore : public CStorageEvents {
public:
    static constexpr int nConnectionPoolSize = 15;
    // How long the process's stop waits for the connections to end.
    static constexpr int nStopWaitSeconds = 5;
    // Ports the listener falls back to, in order, after the configured one.
    static constexpr int nFallbackPorts[3] = {33600, 33601, 33602};

    static CServerCore& Instance();
    ~CServerCore() override;
    CServerCore(const CServerCore&) = delete;
    CServerCore& operator=(const CServerCore&) = delete;

    // Start-up after daemonising; false only when sockets cannot be initialised. The rest of an
    // old main folder that a cut-short move left is deleted behind it, while the service serves.
    bool Run();
    // Starts the listener thread; 0.
    int StartServerInitial();
    // Switches media synchronisation on: 0, or 1 when a thread cannot be started.
    int StartServer();
    void StopServer();
    // The process's stop (ServiceCoreStop.cpp): closes the listener, ends every connection
    // and media synchronisation, and waits at most nStopWaitSeconds in all for connections that
    // do not end and for a switch that runs; 1.
    int Terminate();
    // The media-sync switch: 101 while busy, 0 when unchanged or switched off, else StartServer's result.
    int EnableZadivUzed(bool enable);
    // Ends every browse, sync and pending connection and waits until they have gone.
    void TerminateConnections();

    eServerState GetServerState();
    // Refused (nothing changes) while a main-folder move runs: only the move's end leaves busy.
    void SetServerState(eServerState state);
    void SetServerIsReady();
    void SetServerIsStopped();
    // The main-folder move's own state: true starts it (busy; the state before is kept), false
    // ends it (that state again, or storage lost when a loss was reported meanwhile). A second
    // true, or a false while none runs, changes nothing.
    void SetServerIsBusy(bool busy);
    // The move guard: true from SetServerIsBusy(true) to SetServerIsBusy(false).
    bool IsMainFolderMoving();
    void SetServerIsLackOfSpace();
    // While a move runs, a loss is kept until its end and a clearing is dropped.
    void SetStorageLost(bool lost) override;
    // Looks at the main folder (waits on the disk): a missing one, or another folder at its path,
    // sets storage lost; the folder that was lost, found again while storage is lost, gives back
    // the state without the loss. One log line for each change; nothing while a move runs.
    // Answers what is at the path.
    CMainFolderStamp::Presence CheckStorageFolder();
    // Makes the main folder again as a storage write: 101 while a move runs, 0 (storage lost
    // cleared) or 1 when the folder cannot be made.
    int RecreateMainFolder();
    bool IsZadivUzedEnabled();

    // The main-folder move (ServiceCoreMove.cpp). Begin is one step under the state lock:
    // 1009 while a device syncs or a storage write runs, 101 while a move or a media-sync
    // switch runs, else 0 and busy; it does not wait. End puts back the state from before.
    // Move runs the whole move: Begin's refusal or the code of CZadivUzedFacade::SetMainFolderPath;
    // it blocks for the copy.
    int BeginMainFolderMove();
    void EndMainFolderMove();
    int MoveMainFolder(const std::wstring& path);
    // A write into the storage folder (upload, balancing, pairing, recreating the folder):
    // false while a move runs; every true is followed by one EndStorageWrite.
    bool BeginStorageWrite();
    void EndStorageWrite();
    // Unlinks a device through the facade: 101 while a move runs, while a device syncs or while this
    // device has a sync, browse or pending connection, else the facade's code. The device cannot register meanwhile.
    int UnlinkDevice(const std::string& mac, bool deleteFiles);

    // 0, 2005 when a device with that MAC is listed, 101 while it is being unlinked; sync
    // only: 102 while media synchronisation is off (takes the options lock under the state lock).
    int AddDeviceToSyncList(const CSyncDevice& device);
    void RemoveDeviceFromSyncList(const CSyncDevice& device);
    int AddDeviceToBrowseList(const CSyncDevice& device);
    void RemoveDeviceFromBrowseList(const CSyncDevice& device);
    std::vector<std::wstring> GetCurrentSyncList();

    std::wstring GetServerName();
    // 0 when unchanged, else the settings' code (0 or 1002).
    int SetServerName(const std::wstring& name);
    // Draws a new PIN with a whole budget of wrong PINs (CPinAttemptGuard); ended, when given,
    // receives the pause that the PIN before was in. Takes the PIN lock, then the guard's.
    std::string UpdatePINCode(PinPause* ended = nullptr);
    bool CheckPINCode(const std::string& pin);
    // The state of the PIN as the web page shows it: whether it is the PIN in force, and what
    // holds for that one (CPinAttemptGuard::StateOfPin). Takes the PIN lock, then the guard's.
    PinState GetPinState(const std::string& pin);
    // A new device's PIN try from the address, compared and counted against the PIN in force
    // in one step under the PIN lock (CPinAttemptGuard::TryPin); device is its name, UTF-8. A
    // compared wrong PIN waits on the disk while the day's wrong PINs are written.
    PinTryOutcome TryPINCode(const std::string& address, const std::string& device, const std::string& pin);
    // The PIN in force, under the PIN lock; draws none.
    std::string CurrentPINCode();
    std::string GetServerID();

    void ReadConfig();
    bool SaveConfig();
    void ReadHttpConfig();
    // Stores the web options; false when the settings file was not written.
    bool SaveHttpConfig();
    bool GetHttpConfig(CDataHttpOptions& options);
    // Takes new web options over, stores them and restarts the web server with them: 0 (also
    // when nothing differs), 4001 when a new port cannot be bound, 1002 when they were not
    // stored, 4003 when the web server did not start again. Waits until the web requests being
    // answered have ended, so a web request must not call it.
    int SetHttpConfig(const CDataHttpOptions& options);
    // True when a TCP socket could be bound to the port on every IPv4 address.
    static bool CheckPort(int port);
    // True when the web server did not start (also when none is registered).
    bool StartHttpServer();
    void StopHttpServer();
    // The web server's answer for the PEM file and its pass phrase; false when none is registered.
    bool CheckCertificate(const CDataCertInfo& info);
    void SetWebServerStarter(IWebServerStarter* starter);
    static void InitializeAppLang();

    // Listener (bind, listen, admission by the first message).
    static unsigned int MainThreadFunc(void* core);
    bool BindSocketPort();
    // Discovery.
    bool StartDiscoveryThread();
    bool BindUDPPort();
    static unsigned int UDPThreadFunc(void* core);
    // The pending-file watcher (ServiceCorePending.cpp): true when it runs; expects the
    // switch lock held.
    bool StartPendingFileThread();
    static unsigned int PendingThreadFunc(void* core);

    // Per-device pending queues, under the pending lock. Add: 0, 2005 when the device's MAC
    // has a queue, 101 while it is being unlinked. Remove drops the queue with every task still
    // in it. Has: the device holds a pending connection.
    int AddDeviceToPendingList(const CSyncDevice& device);
    void RemoveDeviceFromPendingList(const CSyncDevice& device);
    bool HasPendingConnection(const std::string& mac);
    // Takes the first task out of the device's queue, waiting on the pending condition for one
    // until the deadline or until stop() answers true (asked about once a second); false when
    // none came. The pending lock is released when this returns.
    bool TakePendingTask(const std::string& mac, std::chrono::steady_clock::time_point deadline,
                         const std::function<bool()>& stop, std::vector<std::wstring>& task);

    // Four digits from four draws of 0..9; a leading 0 is written as 1.
    static std::string FormatPinCode(const int draws[4]);

private:
    // At start: the day's wrong PINs are kept beside the settings file (CPinAttemptGuard).
    void KeepWrongPins();
    CServerCore();

    // Notifies and stores a new state; expects the state lock held.
    void StoreState(eServerState state);
    // The state when the main folder is in place: stopped, syncing or ready; expects the state
    // lock held.
    eServerState StateWithStorage();

    int GetServicePort();
    void SetServicePort(int port);
    void TakeServerId();
    void ListenLoop();
    // Hands a socket whose first message named type to its pool; controller connections
    // only from the computer itself. A full pool makes room by closing a connection not
    // authorised yet (CIncomingConnectionPool::addConnection).
    void AdmitConnection(int socket, ConnType type, const std::string& peer,
                         std::chrono::steady_clock::time_point acceptedAt);
    // Connections from the peer address in both pools that are not authorised yet.
    int CountUnauthorisedFrom(const std::string& peer);
    void StopListener();
    void DiscoveryLoop();
    void StopDiscovery();
    // Sets the stop flag, joins the watcher and clears the flag; expects the switch lock held.
    void StopPendingThread();
    void PendingLoop();
    // One pass over the Pending folder; an unsafe folder, and each "*.dat" entry that is not a
    // regular file (its name kept in specialLogged), is logged once while it stays so.
    void SweepPendingFolder(const std::string& folder, bool& unsafeLogged, std::set<std::string>& specialLogged);
    // Reads, hands out and removes one task file.
    void HandleTaskFile(int folderFd, const std::string& name, const std::string& path);
    // Appends the task to the queue of every named device that has one; the others are offline.
    void DistributeTask(const CPendingTask& task);

    // Listener: its socket, thread and the descriptor that wakes it to stop; -1 and 0 when none.
    int m_nListenSocket;
    BrennickThreadHandle m_hListenerThread;
    int m_nListenerWakeFd;
    // Discovery: the same.
    int m_nDiscoverySocket;
    BrennickThreadHandle m_hDiscoveryThread;
    int m_nDiscoveryWakeFd;
    // Pending watcher: its thread (0 when not running) and the flag that tells it to finish.
    BrennickThreadHandle m_hPendingThread;
    std::atomic<bool> m_bPendingStop;
    // The pending lock and condition guard the queues: MAC to tasks, each a list of paths.
    // Where both are held, the state lock is taken before the pending lock.
    std::mutex m_PendingMutex;
    std::condition_variable m_PendingCondition;
    std::map<std::string, std::deque<std::vector<std::wstring>>> m_mapPendingQueues;

    // Serialises changes of the web options; taken before m_OptionsMutex.
    std::mutex m_HttpConfigMutex;
    // Guards both option records.
    std::mutex m_OptionsMutex;
    CDataServiceOptions m_ServiceOptions;
    CDataHttpOptions m_HttpOptions;
    IWebServerStarter* m_pWebServerStarter;
    CFileSurveyor* m_pFileSurveyor;

    eServerState m_State;
    // Under the state lock: whether a move runs, the state it started from, whether storage
    // was reported lost during it, what was at the main folder's path when last looked at, the
    // storage writes that run and the devices being unlinked.
    bool m_bMoveRunning;
    eServerState m_StateBeforeBusy;
    bool m_bStorageLostInMove;
    CMainFolderStamp::Presence m_LastStoragePresence;
    int m_nStorageWriters;
    std::set<std::string> m_setUnlinking;
    CSyncDeviceList m_SyncList;
    CSyncDeviceList m_BrowseList;
    utils::CAutoSection m_StateMutex;
    // Serialises switching media synchronisation on and off; a move's start only tries it, and
    // the process's stop waits for it at most until its deadline.
    utils::CAutoSection m_SwitchMutex;

    std::string m_strServerId;
    std::mutex m_IdMutex;
    std::wstring m_wstrServerName;
    utils::CAutoSection m_NameMutex;
    std::string m_strPIN;
    utils::CAutoSection m_PINMutex;

    // Last, so that they are destroyed first: their connections still use the members above
    // while they end.
    CIncomingConnectionPool m_MainPool;   // browse, sync and pending connections
    CIncomingConnectionPool m_ControllerPool;
};
