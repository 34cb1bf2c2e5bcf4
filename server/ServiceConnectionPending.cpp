/*
 * Pushes queued files to the device as a dialogue of requests and status answers. The service
 * offers a whole task, then each of its files, sends a file's bytes once the device accepts it, or
 * says that no task is waiting. m_nLastPendingRequest records which request the device's next
 * status answers, and ProcessPendingResponse branches on it. Files move from m_PendingList through
 * a prefetch that opens and reads the next file while a few after it are read ahead. Failures are
 * counted per task and reported when CheckPendingFilesQueue closes the task.
 */
#include <algorithm>
#include <chrono>
#include <poll.h>

#include "media/ZadivUzedFacade.h"
#include "platform/Functions.h"
#include "platform/Log.h"
#include "protocol/PushMessages.h"
#include "protocol/StatusCodes.h"
#include "server/EventDispatcher.h"
#include "server/PendingTaskFile.h"
#include "server/PendingTaskWalk.h"
#include "server/ServiceConnection.h"
#include "server/ServiceCore.h"

namespace {

std::string LogName(const std::wstring& name)
{
    // Converts the name to UTF-8 and escapes it, so names can be written into a log line.
    const std::string text = utf16_to_utf8(name);
    return EscapedForLog(text, text.size());
}

} // namespace

template <class T>
bool CServerConnection::SendPendingRequest(const T& record, int command)
{
    // The request is recorded before the send, also when the send fails, so a later answer is
    // matched against it.
    m_nLastPendingRequest = command;
    utils::CAutoLock lock(m_SendMutex);
    return m_SendBuffer.SendBuffer(PrepareRequestBuffer(*m_pResponseCreator, record, command, m_nRequestId));
}

bool CServerConnection::CheckPendingFilesQueue()
{
    // The failures of the finished task are reported once, here, before every per-task field is
    // reset.
    if (m_nPendingFailedCount > 0)
        EventDispatcher::Instance().SendPendingFailedFinish(m_vecPendingErrors, m_Device.m_wstrName,
                                                            m_nPendingFilesCount, m_nPendingFailedCount);
    m_wstrPendingPath.clear();
    m_wstrPendingName.clear();
    m_llPendingSize = 0;
    m_PendingFile.Close();
    m_bPendingBytesRead = false;
    // Swapping with an empty vector releases the capacity, which clear would keep.
    std::vector<char>().swap(m_PendingBytes);
    // A file still held by the prefetch is taken and dropped, so the next task cannot inherit it.
    if (m_PendingPrefetch.InHand())
        m_PendingPrefetch.Take();
    m_PendingList.clear();
    m_nPendingReadAhead = 0;
    m_nPendingFilesCount = 0;
    m_nPendingFailedCount = 0;
    m_vecPendingErrors.clear();
    return WaitOnPending();
}

// The wait releases the pending lock before 2011 goes out, so a device that stops reading holds
// up only itself; a task queued meanwhile waits for the device's answer to 2011. A stop, or a
// device that has closed its side, ends the wait early.
bool CServerConnection::WaitOnPending()
{
    std::vector<std::wstring> task;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(nPendingWaitSeconds);
    bool peerClosed = false;
    // The predicate records whether the peer closed, so a failed take can tell a closed device
    // (false, nothing sent) from a terminating service (true, nothing sent) and from a plain
    // timeout (eNotPendingTasks).
    const auto stop = [this, &peerClosed] {
        peerClosed = PeerHasClosed();
        return peerClosed || GetIsTerminating();
    };
    if (CServerCore::Instance().TakePendingTask(m_Device.m_strMac, deadline, stop, task))
        return ProceedNonEmptyPendingQueue(task);
    if (peerClosed)
        return false;
    if (GetIsTerminating())
        return true;
    return SendPendingRequest(StandardResponseOnly(), eNotPendingTasks);
}

bool CServerConnection::PeerHasClosed()
{
    pollfd entry = {m_nSocket, POLLRDHUP, 0};
    // Zero timeout: the check returns at once and only reports hang-up or error conditions already
    // raised.
    return poll(&entry, 1, 0) > 0 && (entry.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

bool CServerConnection::ProceedNonEmptyPendingQueue(const std::vector<std::wstring>& task)
{
    CPendingTaskIntentRequest request;
    // Walking the task's paths reads the disk and may take long, so pings run meanwhile.
    StartLongTerm();
    const bool prepared = PreparePendingTask(request, task);
    StopLongTerm();
    // A walk cut short by termination sends nothing and returns true.
    if (!prepared && GetIsTerminating())
        return true;
    // A task that lists no files takes the same path as a refused one: a failure message and
    // eNotPendingTasks.
    if (prepared && request.m_nCount > 0) {
        m_nPendingFilesCount = request.m_nCount;
        CKRLog::LogData(GetConnectionInfo() + " Pending task offered: " + std::to_string(request.m_nCount) +
                        " file(s), " + std::to_string(request.m_llSize) + " bytes" +
                        (request.m_bHasFolder ? ", with a folder" : ""));
        return SendPendingRequest(request, ePendingTaskIntent);
    }
    EventDispatcher::Instance().SendMsg(L"STR_PENDING_FILE_FAILED", {L"", m_Device.m_wstrName});
    CKRLog::LogData(GetConnectionInfo() + " Can't send task.");
    return SendPendingRequest(StandardResponseOnly(), eNotPendingTasks);
}

bool CServerConnection::PreparePendingTask(CPendingTaskIntentRequest& request, const std::vector<std::wstring>& paths)
{
    // Request and list start empty, so a refused walk leaves neither sizes nor paths behind.
    request = CPendingTaskIntentRequest();
    m_PendingList.clear();
    m_nPendingReadAhead = 0;
    CPendingTaskWalk walk(nMaxPendingTaskFiles, [this] { return GetIsTerminating(); });
    for (const std::wstring& path : paths) {
        bool isFolder = false;
        const CPendingTaskWalk::Outcome outcome = walk.Add(path, m_PendingList, request.m_llSize, isFolder);
        // One folder among the paths is enough to mark the whole task as having a folder.
        request.m_bHasFolder = request.m_bHasFolder || isFolder;
        if (outcome != CPendingTaskWalk::Outcome::eListed) {
            if (outcome == CPendingTaskWalk::Outcome::eRefused)
                CKRLog::LogData(GetConnectionInfo() + " Pending task refused. " + walk.Problem());
            m_PendingList.clear();
            return false;
        }
    }
    // The count is the number of listed files; the walk has already summed their sizes into
    // m_llSize.
    request.m_nCount = static_cast<int>(m_PendingList.size());
    return true;
}

bool CServerConnection::ProceedNextPendingFile()
{
    if (!m_PendingPrefetch.InHand())
        StartPendingPrefetch();
    // Each pass takes the prepared file and starts the next prefetch; a file that fails to open is
    // counted as failed and the loop tries the following one.
    while (m_PendingPrefetch.InHand()) {
        const PendingPath next = m_PendingPrefetch.Path();
        CPendingPrefetch::Ready ready = m_PendingPrefetch.Take();
        // The file after it is made ready while this one is offered and sent.
        StartPendingPrefetch();
        m_wstrPendingPath = next.m_wstrPath;
        m_wstrPendingName = next.m_wstrName;
        std::string problem;
        // Opened again when it is offered: the file is what the path gives now.
        if (m_PendingFile.Open(next, problem)) {
            m_llPendingSize = m_PendingFile.Size();
            // Prefetched bytes are used only if they were read and the file reopened now matches
            // the state they were read from.
            m_bPendingBytesRead = ready.m_bRead && m_PendingFile.SameStateAs(ready.m_File);
            if (m_bPendingBytesRead) {
                m_PendingBytes = std::move(ready.m_Bytes);
                m_strPendingHash = std::move(ready.m_strHash);
            }
            CPendingFileIntentRequest request;
            request.m_wstrName = next.m_wstrName;
            request.m_llSize = m_llPendingSize;
            // The offer goes out before any reading, so the read and hash overlap the device's
            // answer.
            const bool sent = SendPendingRequest(request, ePendingFileIntent);
            // A file changed since it was made ready is read and hashed while the device answers.
            if (sent && !m_bPendingBytesRead)
                m_bPendingBytesRead = CZadivUzedFacade::Instance().ReadForSending(
                    m_PendingFile.Fd(), m_llPendingSize, m_PendingBytes, m_strPendingHash);
            return sent;
        }
        CKRLog::LogData(GetConnectionInfo() + " Pending file skipped. " + problem + ": " + LogName(next.m_wstrName));
        SavePendingFileError(eStatusFailed);
    }
    // Reached once list and prefetch are both empty, also when every remaining file failed to
    // open.
    return SendPendingRequest(StandardResponseOnly(), eNotPendingTasks);
}

// The front of the pending list goes to the prefetch, with the files after it not read ahead
// yet, each opened as it will be when it is offered.
void CServerConnection::StartPendingPrefetch()
{
    if (m_PendingList.empty())
        return;
    // Invariant: m_nPendingReadAhead never exceeds the smaller of nPendingReadAheadFiles and the
    // list size. With 10 files and none read ahead, the pop leaves 9, the window is 4 and files 0
    // to 3 go ahead; on the next call the pop leaves 8 with 3 read ahead, so only file 3 is new.
    const PendingPath next = std::move(m_PendingList.front());
    m_PendingList.pop_front();
    if (m_nPendingReadAhead > 0)
        --m_nPendingReadAhead;
    const std::size_t window = std::min(nPendingReadAheadFiles, m_PendingList.size());
    std::vector<PendingPath> ahead(m_PendingList.begin() + static_cast<std::ptrdiff_t>(m_nPendingReadAhead),
                                   m_PendingList.begin() + static_cast<std::ptrdiff_t>(window));
    m_nPendingReadAhead = std::max(m_nPendingReadAhead, window);
    m_PendingPrefetch.Start(next, std::move(ahead));
}

// A refusal for lack of space fails the refused file and every file still waiting.
void CServerConnection::SavePendingFileError(int code)
{
    // Each distinct code is kept once, whatever number of files failed with it.
    if (std::find(m_vecPendingErrors.begin(), m_vecPendingErrors.end(), code) == m_vecPendingErrors.end())
        m_vecPendingErrors.push_back(code);
    const std::size_t waiting = m_PendingList.size() + (m_PendingPrefetch.InHand() ? 1 : 0);
    // A lack of space with 3 files listed and one in the prefetch adds 5 failures; any other code
    // adds 1.
    m_nPendingFailedCount += code == eStatusNotEnoughSpace ? 1 + static_cast<int>(waiting) : 1;
}

bool CServerConnection::ProcessPendingResponse()
{
    StandardResponse status;
    if (CXMLParser(ReceivedBody(), status, XMLSizeLimit::eAuthorised).m_bFailed) {
        CKRLog::LogData(GetConnectionInfo() + " ProcessPendingResponse. Failed to parse response from client");
        return false;
    }
    const int code = status.m_nCode;
    // The answer is read against the last request sent, not against the body's contents.
    switch (m_nLastPendingRequest) {
    case ePendingTaskIntent:
        // An accepted task leads straight to the offer of its first file.
        if (code == eStatusOK)
            return ProceedNextPendingFile();
        EventDispatcher::Instance().SendMsg(code == eStatusNotEnoughSpace ? L"STR_PENDING_TASK_FAILED_FREE_SPACE" : L"",
                                            {m_Device.m_wstrName});
        CKRLog::LogData(GetConnectionInfo() + " Can't send task. The device refused it with code " +
                        std::to_string(code));
        // A refused task is dropped with its listed files, and the connection waits for the next
        // task.
        return CheckPendingFilesQueue();
    case eSendPendingFile:
        // A file the device failed to store is counted, but the push goes on with the next file.
        if (code != eStatusOK) {
            CKRLog::LogData(GetConnectionInfo() + " Pending file not stored by the device (code " +
                            std::to_string(code) + "): " + LogName(m_wstrPendingName));
            SavePendingFileError(code);
        }
        return ProceedNextPendingFile();
    case eNotPendingTasks:
        // The device's answer to "no tasks" starts another wait, so the dialogue keeps going for
        // as long as the device answers.
        return CheckPendingFilesQueue();
    default:
        CKRLog::LogData(GetConnectionInfo() + " ProcessPendingResponse. Incorrect response for last command." +
                        std::to_string(m_nLastPendingRequest));
        // An answer that matches no known request returns false with no reply sent.
        return false;
    }
}

bool CServerConnection::SendPendingFiles()
{
    CPendingIntentResponse answer;
    StandardResponse status;
    if (!ParseRecord(ReceivedBody(), answer, status)) {
        CKRLog::LogData(GetConnectionInfo() + " SendPendingFiles. Failed to parse incoming data");
        return false;
    }
    const std::string file = LogName(m_wstrPendingName) + ", " + std::to_string(m_llPendingSize) + " bytes";
    if (status.m_nCode == eStatusOK) {
        // Set before the bytes go out, so the device's status after them is read as the answer to
        // the file.
        m_nLastPendingRequest = eSendPendingFile;
        const CZadivUzedFacade& facade = CZadivUzedFacade::Instance();
        const bool sent =
            m_PendingFile.Fd() >= 0 &&
            (m_bPendingBytesRead
                 ? facade.SendReadBytes(*this, m_PendingBytes, m_strPendingHash, m_wstrPendingPath)
                 : facade.SendFileToSocket(*this, m_PendingFile.Fd(), m_llPendingSize, m_wstrPendingPath));
        // The file is closed and the read flag cleared whether or not the send succeeded.
        m_PendingFile.Close();
        m_bPendingBytesRead = false;
        CKRLog::LogData(GetConnectionInfo() + (sent ? " Pending file sent: " : " Pending file could not be sent: ") +
                        file);
        return sent;
    }
    CKRLog::LogData(GetConnectionInfo() + " Pending file refused by the device (code " +
                    std::to_string(status.m_nCode) + "): " + file);
    m_PendingFile.Close();
    m_bPendingBytesRead = false;
    SavePendingFileError(status.m_nCode);
    // Lack of space ends the task, its waiting files already counted by SavePendingFileError; any
    // other refusal skips only this file.
    if (status.m_nCode == eStatusNotEnoughSpace)
        return CheckPendingFilesQueue();
    return ProceedNextPendingFile();
}
