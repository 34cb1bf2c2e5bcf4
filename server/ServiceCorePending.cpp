/*
 * Feeds queued file transfers to connected devices. A worker thread sweeps the Pending folder
 * under the all-users application path about once a second, reads and parses each task file, hands
 * its paths to the queue of every listed MAC and deletes the file. A device's queue exists only
 * between AddDeviceToPendingList and RemoveDeviceFromPendingList; a MAC without one gets an
 * offline message instead. Connections take tasks in TakePendingTask, woken through
 * m_PendingCondition, with m_PendingMutex guarding the queues.
 */
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <exception>
#include <set>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "media/devices/SettingsManager.h"
#include "platform/Functions.h"
#include "platform/Log.h"
#include "protocol/StatusCodes.h"
#include "server/EventDispatcher.h"
#include "server/PendingTaskFile.h"
#include "server/ServiceCore.h"

namespace {

const auto kPassPause = std::chrono::seconds(1);
// The longest a waiting connection goes without looking at its stop condition.
const auto kStopCheckInterval = std::chrono::seconds(1);
const char kTaskFileSuffix[] = ".dat";

bool IsTaskFileName(const std::string& name)
{
    // sizeof counts the terminating zero; a name that is just ".dat" matches too.
    const std::size_t suffix = sizeof(kTaskFileSuffix) - 1;
    return name.size() >= suffix && name.compare(name.size() - suffix, suffix, kTaskFileSuffix) == 0;
}

// The path in double quotes, a '"' or '&' inside it preceded by '&'.
std::string QuotedPath(const std::string& path)
{
    // For example a"b&c becomes "a&"b&&c".
    std::string text = "\"";
    for (const char c : path) {
        if (c == '"' || c == '&')
            text.push_back('&');
        text.push_back(c);
    }
    return text + "\"";
}

// The names of the folder's entries that may be task files: regular files and symbolic links
// ending in ".dat", in directory order. Any other entry with such a name (a folder, a FIFO, a
// socket) is logged once while it stays there; logged holds those names. The folder descriptor
// stays open.
std::vector<std::string> TaskFileNames(int folderFd, const std::string& folderPath, std::set<std::string>& logged)
{
    std::vector<std::string> names;
    // closedir closes the descriptor it was given, so a duplicate is listed and folderFd stays
    // open for fstatat and the later unlinkat.
    const int listFd = dup(folderFd);
    DIR* folder = listFd >= 0 ? fdopendir(listFd) : nullptr;
    if (!folder) {
        if (listFd >= 0)
            close(listFd);
        CKRLog::LogData(std::string("Can't list the queue task folder: ") + std::strerror(errno));
        return names;
    }
    std::set<std::string> special;
    while (const dirent* entry = readdir(folder)) {
        const std::string name = entry->d_name;
        struct stat status;
        // AT_SYMLINK_NOFOLLOW describes a link itself, so a link is listed whatever it points to.
        if (!IsTaskFileName(name) || fstatat(folderFd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISREG(status.st_mode) || S_ISLNK(status.st_mode)) {
            names.push_back(name);
            continue;
        }
        if (!logged.count(name))
            CKRLog::LogData("Queue task file is skipped: " + EscapedForLog(folderPath + "/" + name, nPendingTaskLogBytes) +
                            ". It is not a regular file");
        special.insert(name);
    }
    closedir(folder);
    // Only names still present stay logged, so one that leaves and comes back is logged again.
    logged = std::move(special);
    return names;
}

} // namespace

bool CServerCore::StartPendingFileThread()
{
    // A thread already running is kept and counted as success.
    if (m_hPendingThread)
        return true;
    m_hPendingThread = BrennickCreateWorkerThread(&CServerCore::PendingThreadFunc, this, false);
    if (!m_hPendingThread) {
        CKRLog::LogData("Failed to create pending thread. Error code: " + std::to_string(GetSocketErrorCode()));
        return false;
    }
    return true;
}

void CServerCore::StopPendingThread()
{
    // The flag is set before the lock and the notify, so the watcher sees it in its predicate or
    // is woken; it is cleared after the join so a later start runs.
    m_bPendingStop.exchange(true);
    {
        // Taken once, so that the watcher is either before its wait or inside it.
        std::lock_guard<std::mutex> lock(m_PendingMutex);
    }
    m_PendingCondition.notify_all();
    if (m_hPendingThread)
        pthread_join(m_hPendingThread, nullptr);
    m_hPendingThread = 0;
    m_bPendingStop.exchange(false);
}

unsigned int CServerCore::PendingThreadFunc(void* core)
{
    // An exception ends the thread with a log line; m_hPendingThread stays set.
    try {
        static_cast<CServerCore*>(core)->PendingLoop();
    } catch (const std::exception& e) {
        CKRLog::LogData(std::string("Pending thread failed: ") + e.what());
    }
    return 0;
}

void CServerCore::PendingLoop()
{
    const std::string folder = utf16_to_utf8(GetAllUsersApplicationPath()) + "/Pending";
    bool unsafeLogged = false;
    std::set<std::string> specialLogged;
    for (;;) {
        SweepPendingFolder(folder, unsafeLogged, specialLogged);
        std::unique_lock<std::mutex> lock(m_PendingMutex);
        // The predicate makes wait_for return true when stopping and false after a second, which
        // starts the next sweep.
        if (m_PendingCondition.wait_for(lock, kPassPause, [this] { return m_bPendingStop.load(); }))
            break;
    }
    CKRLog::LogData("Pending thread is finished");
}

void CServerCore::SweepPendingFolder(const std::string& folder, bool& unsafeLogged,
                                     std::set<std::string>& specialLogged)
{
    const int folderFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0) {
        // A missing folder resets the flag, so a later ownership problem is logged again.
        unsafeLogged = false;
        return;
    }
    struct stat status;
    // The ownership check uses the opened descriptor, so the folder checked is the one read.
    const std::string problem =
        fstat(folderFd, &status) == 0 ? PendingOwnershipProblem(status) : std::string(std::strerror(errno));
    if (!problem.empty()) {
        // A problem is logged once, until a sweep finds the folder readable or missing.
        if (!unsafeLogged)
            CKRLog::LogData("The queue task folder " + QuotedPath(folder) + " is not read. " + problem);
        unsafeLogged = true;
        close(folderFd);
        return;
    }
    unsafeLogged = false;
    for (const std::string& name : TaskFileNames(folderFd, folder, specialLogged)) {
        // Stopping is checked between files, not inside one.
        if (m_bPendingStop.load())
            break;
        HandleTaskFile(folderFd, name, folder + "/" + name);
    }
    close(folderFd);
}

void CServerCore::HandleTaskFile(int folderFd, const std::string& name, const std::string& path)
{
    std::string text;
    if (ReadPendingTaskFile(folderFd, name, path, text)) {
        CKRLog::LogData("Files to send is fetched: " + EscapedForLog(text, nPendingTaskLogBytes));
        CPendingTask task;
        if (ParsePendingTask(text, task)) {
            CheckPendingTaskLines(task);
            DistributeTask(task);
        } else
            CKRLog::LogData("Can't parse queue task file.");
    }
    // The file is removed whether it was read and parsed or not, so a bad one is not handled again
    // every second.
    if (unlinkat(folderFd, name.c_str(), 0) != 0)
        CKRLog::LogData("Can't remove queue task file(" + QuotedPath(path) + "). " + std::strerror(errno));
}

void CServerCore::DistributeTask(const CPendingTask& task)
{
    // Each listed MAC with a queue gets its own copy of the paths; notify_all wakes connections
    // waiting in TakePendingTask.
    std::lock_guard<std::mutex> lock(m_PendingMutex);
    for (const std::string& mac : task.m_vecMacs) {
        const auto queue = m_mapPendingQueues.find(mac);
        if (queue != m_mapPendingQueues.end()) {
            queue->second.push_back(task.m_vecPaths);
            continue;
        }
        const CSyncDevice device = CSettingsManager::GetDeviceByMAC(mac);
        EventDispatcher::Instance().SendMsg(L"STR_PENDING_FILES_DEVICE_OFFLINE", {device.m_wstrName});
        CKRLog::LogData("Can't send file(s). Device " + utf16_to_utf8(device.m_wstrName) + " is offline");
    }
    m_PendingCondition.notify_all();
}

int CServerCore::AddDeviceToPendingList(const CSyncDevice& device)
{
    // m_StateMutex is taken before m_PendingMutex here; a MAC being unlinked gets no queue.
    utils::CAutoLock state(m_StateMutex);
    if (m_setUnlinking.count(device.m_strMac))
        return eStatusServerBusy;
    std::lock_guard<std::mutex> lock(m_PendingMutex);
    // A MAC that already has a queue keeps it unchanged and gets eStatusConnectionPending.
    if (!m_mapPendingQueues.emplace(device.m_strMac, std::deque<std::vector<std::wstring>>()).second)
        return eStatusConnectionPending;
    return eStatusOK;
}

bool CServerCore::HasPendingConnection(const std::string& mac)
{
    std::lock_guard<std::mutex> lock(m_PendingMutex);
    return m_mapPendingQueues.count(mac) != 0;
}

void CServerCore::RemoveDeviceFromPendingList(const CSyncDevice& device)
{
    std::lock_guard<std::mutex> lock(m_PendingMutex);
    // Tasks still queued for the device are dropped with its queue.
    m_mapPendingQueues.erase(device.m_strMac);
}

bool CServerCore::TakePendingTask(const std::string& mac, std::chrono::steady_clock::time_point deadline,
                                  const std::function<bool()>& stop, std::vector<std::wstring>& task)
{
    std::unique_lock<std::mutex> lock(m_PendingMutex);
    for (;;) {
        const auto queue = m_mapPendingQueues.find(mac);
        // A queued task is handed out before deadline and stop are looked at, so it is returned
        // even after the deadline.
        if (queue != m_mapPendingQueues.end() && !queue->second.empty()) {
            task = std::move(queue->second.front());
            queue->second.pop_front();
            return true;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline || stop())
            return false;
        // Each wait lasts at most a second so that stop, called with m_PendingMutex held, is
        // tested often: 3.5 s to the deadline gives waits of 1, 1, 1 and 0.5 s unless a notify
        // comes first.
        m_PendingCondition.wait_until(lock, std::min(deadline, now + kStopCheckInterval));
    }
}
